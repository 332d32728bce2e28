#pragma once

#include <string>
#include <vector>

#include "peers/helper-tool/ActionRequest.h"

// Copies the dependencies of a process the helper tool starts, as root, so
// each stays inside one folder, the base: the folder that holds the
// executable's bundle (the nearest enclosing folder named "*.app"), or the
// executable's own folder when it lies in no bundle. For each dependency:
// - the source, absolute or relative to the base, must exist inside it and be
//   a file ("file") or a folder ("folder");
// - the destination names a folder inside the base, relative to it or
//   absolute; it is made when missing, and the source is copied into it
//   under its own name, replacing an earlier copy;
// - no path may have a ".." component or lead out of the base through a
//   symbolic link, and the base may not be "/";
// - a copy onto the source itself copies nothing.
// Every dependency is checked before anything is copied.
class DependencyCopy {
 public:
  // The base folder of `executable` (an absolute path).
  static std::string BaseFolder(const std::string& executable);

  // Checks every dependency, then copies them in order: kNone,
  // kDependencyRefused (nothing copied) or kDependencyCopyFailed (the copy
  // stopped at the failing item). A folder's earlier copy is removed before
  // it is copied again, so no link inside it can lead the copy elsewhere.
  static HelperError CopyAll(const std::string& executable,
                             const std::vector<ActionRequest::Dependency>& dependencies);
};
