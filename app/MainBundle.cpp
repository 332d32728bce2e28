/*
 * Locates the installer bundle and its resources through FileUtils. A resource resolves to
 * "<bundle>/Contents/Resources[/folder]/name.type" and is answered only when that path exists and
 * is not a directory.
 */
#include "app/MainBundle.h"

#include "foundation/utils/FileUtils.h"

using KIVOUtils::FileUtils;

bool MainBundle::Path(std::string& path) {
  return FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE, path);
}

std::string MainBundle::ResourcesFolder() {
  std::string folder;
  // A bundle path that cannot be had gives "", which PathForResource treats as failure.
  if (!Path(folder)) return "";
  FileUtils::AppendPath(folder, "Contents");
  FileUtils::AppendPath(folder, "Resources");
  return folder;
}

bool MainBundle::PathForResource(const std::string& name, const std::string& type,
                                 const std::string& folder, std::string& path) {
  std::string candidate = ResourcesFolder();
  // A name never leaves its folder: "../x" or "a/b" is no resource.
  if (candidate.empty() || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos)
    return false;
  if (!folder.empty()) FileUtils::AppendPath(candidate, folder);
  // The type is joined after a dot even when empty, so name "a" with type "" looks for "a.".
  FileUtils::AppendPath(candidate, name + "." + type);
  bool isDirectory = false;
  if (!FileUtils::PathExists(candidate, isDirectory) || isDirectory) return false;
  path = candidate;
  return true;
}
