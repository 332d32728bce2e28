/*
 * Mounts and unmounts disk images by running hdiutil, whose path comes from RootPath::Map, as a
 * child process. A mount first tries a read-only attach at the requested mount point. If that
 * fails, it lists the attached images as a property list and answers the mount point of an already
 * attached copy. It matches the two image paths only after normalising both.
 */
#include "foundation/utils/DiskImageMount.h"

#include <json/value.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {

namespace {

constexpr char kComponent[] = "FileUtils";
constexpr char kHdiutil[] = "/usr/bin/hdiutil";

// Absolute, lexically normalised, without a trailing "/"; no links resolved.
std::string Standardised(const std::string& path) {
  // When absolute() fails it sets ec, and the path is then normalised as given, so a relative path
  // stays relative.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  std::string text = (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

const Json::Value* ArrayMember(const Json::Value& object, const char* name) {
  // Returns null unless object is an object whose member name is an array, so callers can iterate
  // the result without further shape checks.
  if (!object.isObject() || !object.isMember(name) || !object[name].isArray()) return nullptr;
  return &object[name];
}

// The first mount point of the first listed image that is `image`; empty when
// the listing has no such image or is not of the expected shape.
std::string FindMountPoint(const std::string& listing, const std::string& image) {
  Json::Value info;
  if (!PropertyList::Parse(listing, info)) return "";
  const Json::Value* images = ArrayMember(info, "images");
  if (images == nullptr) return "";
  const std::string wanted = Standardised(image);
  // Only the first entry whose normalised image-path matches decides the answer. Later entries are
  // never looked at, even when this one has no usable mount point.
  for (const Json::Value& entry : *images) {
    if (!entry.isObject() || !entry["image-path"].isString() ||
        Standardised(entry["image-path"].asString()) != wanted)
      continue;
    const Json::Value* entities = ArrayMember(entry, "system-entities");
    if (entities == nullptr) return "";
    for (const Json::Value& entity : *entities)
      if (entity.isObject() && entity["mount-point"].isString())
        return entity["mount-point"].asString();
    return "";
  }
  return "";
}

}  // namespace

bool DiskImageMount::MountDmgAtPath(const std::string& image, std::string& mountPoint,
                                    std::string& mountedAt, bool, bool& mountedHere, void* logger) {
  const std::string tool = RootPath::Map(kHdiutil);
  // The requested mount point is passed as given and -quiet is set, so no output is read from the
  // attach.
  const std::vector<std::string> attach = {"attach",      image,         "-noverify", "-noautoopen",
                                           "-nobrowse",   "-noautofsck", "-readonly", "-quiet",
                                           "-mountpoint", mountPoint};
  int status = -1;
  if (ChildProcess::Run(tool, attach, status) && status == 0) {
    // mountedHere is set only on this path; the fallback leaves the caller's value as it was. An
    // empty mountPoint gives false even after a successful attach.
    mountedAt = mountPoint;
    mountedHere = true;
    return !mountedAt.empty();
  }
  UtilityLog(logger, kivo::ERROR, kComponent,
             "NOTE Failed to mount the package dmg. checking if already mounted...");
  // Cleared before listing, so every failure from here on leaves mountedAt empty.
  mountedAt.clear();
  std::string listing;
  // The fallback is abandoned if the listing cannot be run or exits nonzero.
  if (!ChildProcess::Run(tool, {"info", "-plist"}, status, &listing) || status != 0) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "Error Failed to find the already mounted location ....");
    return false;
  }
  mountedAt = FindMountPoint(listing, image);
  return !mountedAt.empty();
}

bool DiskImageMount::UnmountDmgAtPath(const std::string& mountPoint, void* logger) {
  int status = -1;
  // Success needs both a completed run and a zero exit status; anything else logs and returns
  // false.
  if (ChildProcess::Run(RootPath::Map(kHdiutil), {"detach", mountPoint, "-quiet"}, status) &&
      status == 0)
    return true;
  UtilityLog(logger, kivo::ERROR, kComponent, "Error Failed to unmount");
  return false;
}

}  // namespace KIVOUtils
