#pragma once

#include <string>
#include <vector>

#include "peers/helper-tool/ActionRequest.h"

// Copies the dependencies of a process the helper tool starts, as root, so
// each stays inside one folder, the base: the folder that holds the
// executable's bundle (the nearest enclosing folder named "*.app"), or the
// executable's own folder when it lies in no bundle. For each dependency:
// - the source, absolute or relative to the base, must be a file inside it
//   that is signed by the maker (MakerSignature); it is verified and copied
//   through one descriptor, so the bytes copied are the bytes verified.
//   Folders are refused: nothing verifies their contents;
// - the destination names a folder inside the base, relative to it or
//   absolute; it is made when missing, and the source is copied into it
//   under its own name, replacing an earlier file (written under a temporary
//   name and renamed);
// - no path may have a ".." component; the source may not lead out of the
//   base through a symbolic link, the destination may not pass through one
//   at all, and the base may not be "/";
// - a copy onto the source itself copies nothing.
// Every dependency is checked before anything is copied. When the executable
// runs from a private copy of its image (InstallerImage), a source named in
// the image itself is taken from the copy: the base is the copy's.
class DependencyCopy {
 public:
  // The base folder of `executable` (an absolute path).
  static std::string BaseFolder(const std::string& executable);
  // Checks every dependency, then copies them in order: kNone,
  // kDependencyRefused (nothing copied) or kDependencyCopyFailed (the copy
  // stopped at the failing item). `image`: the folder the executable's base
  // is a copy of, or its base itself.
  static HelperError CopyAll(const std::string& executable,
                             const std::vector<ActionRequest::Dependency>& dependencies,
                             const std::string& image);
};
