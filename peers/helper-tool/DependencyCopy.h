#pragma once

#include <string>
#include <vector>

#include "peers/helper-tool/ActionRequest.h"

// The dependencies of an installer the helper tool starts. The installer's
// relaunch names one only, in ESD mode: its image's library
// "<image>/resources/OravoKPM.dylib" into "resources", the folder of the
// image where that library already lies. That pair, as the relaunch spells
// it, is the one accepted; any other source, destination or kind, and any
// pair more, refuses the request: each would have root write what and where
// the caller chose, into an image an administrator keeps or onto a disk
// every user shares. Accepting the pair writes nothing: the library is
// taken where it lies in the installer's base (the folder that holds its
// bundle, in root's checked copy of the image when the installer runs from
// one, InstallerImage), and verified there as the maker's file.
class DependencyCopy {
 public:
  // The base folder of `executable` (an absolute path): the folder that
  // holds the nearest enclosing folder named "*.app", or the executable's own
  // folder when it lies in no bundle.
  static std::string BaseFolder(const std::string& executable);
  // Whether `dependencies` are what the relaunch of the installer of the
  // image `image` (its real path) sends: none, or the one pair above. kNone
  // or kDependencyRefused; reads nothing from the disk.
  static HelperError Check(const std::vector<ActionRequest::Dependency>& dependencies,
                           const std::string& image);
  // Check, then, for the pair, that the library in the base of `executable`
  // (the installer to start, in the copy when there is one) is a regular
  // file reached through no link, signed by the maker (MakerSignature):
  // kNone or kDependencyRefused. `image`: the image as requested.
  static HelperError Verify(const std::string& executable,
                            const std::vector<ActionRequest::Dependency>& dependencies,
                            const std::string& image);
};
