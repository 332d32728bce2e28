#pragma once

#include <string>

namespace platform {

// Whether a user other than root could change an installer image (the folder
// that holds the installer's bundle) while root uses it: when the folder, or
// any folder on its way from "/", is another user's or open to writing by
// others (platform::OpenToOthers: by its group, whatever the group, or by
// others, an ACL's grant included), where a sticky folder open to writing
// (such as /tmp) counts only when the entry in it is not root's; and when
// anything below the folder is another user's (a link included) or open to
// writing by others. A link of root's there was made by root; what reads
// through it judges where it leads. Judged by the same rule as a single file
// (platform::OthersMayChange), so that an image used where it lies never has
// a file that is then copied alone.
class ImageExposure {
 public:
  // `image`: an absolute path. True also when any of it cannot be looked at.
  static bool Exposed(const std::string& image);
  // The same for a folder and its way from "/", not what it holds.
  static bool FolderExposed(const std::string& folder);
};

}  // namespace platform
