#pragma once

#include <string>

// The installer's own bundle: the folder ".../Install.app" that holds the
// running executable in its "Contents/MacOS", and the bundle's resources in
// "Contents/Resources".
class MainBundle {
 public:
  // The bundle's path on disk; false when it cannot be had.
  [[nodiscard]] static bool Path(std::string& path);
  // "<bundle>/Contents/Resources", or "" when the bundle cannot be had.
  static std::string ResourcesFolder();
  // The resource `name`.`type` in the resources folder (or its subfolder
  // `folder` when not empty) when that file exists; false otherwise.
  [[nodiscard]] static bool PathForResource(const std::string& name, const std::string& type,
                                            const std::string& folder, std::string& path);
};
