/*
 * Answers two questions about an application bundle from its Contents/Info.plist, which
 * PropertyList parses into a Json::Value: the path of the executable the plist names, and the
 * bundle's short version string. Both go through one reader that fails on an unparsable file, a
 * root that is not a dictionary, or a missing or non-string key. On any failure the output
 * argument is left as it was.
 */
#include "foundation/utils/BundleInfo.h"

#include <json/value.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/utils/PropertyList.h"

namespace KIVOUtils {
namespace {

// The string member `key` of the dictionary in the property-list file `path`.
bool ReadInfoString(const std::string& path, const char* key, std::string& value) {
  Json::Value info;
  if (!PropertyList::ParseFile(path, info) || !info.isObject()) return false;
  const Json::Value* member = info.find(key, key + std::strlen(key));
  if (member == nullptr || !member->isString()) return false;
  value = member->asString();
  return true;
}

// An executable name stays inside Contents/MacOS.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

bool BundleInfo::GetBundleExecutablePath(const std::string& bundle, std::string& executable) {
  // Trailing slashes are dropped so "Tool.app/" builds the same paths as "Tool.app"; a lone "/" is
  // kept rather than emptied.
  std::string base = bundle;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string name;
  if (base.empty() || !ReadInfoString(base + "/Contents/Info.plist", "CFBundleExecutable", name) ||
      !IsPlainFileName(name))
    return false;
  const std::string path = base + "/Contents/MacOS/" + name;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  executable = path;
  return true;
}

bool BundleInfo::getApplicationVersion(std::string application, std::string& version) {
  return ReadInfoString(application + "/Contents/Info.plist", "CFBundleShortVersionString",
                        version);
}

}  // namespace KIVOUtils
