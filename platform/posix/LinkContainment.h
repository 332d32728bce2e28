#pragma once

#include <string>
#include <vector>

namespace platform {

// Follows the link `linkParts` (components below the open folder `rootFd`)
// as the kernel would, through the links below `rootFd` as they are now,
// every step taken relative to that descriptor, so a folder renamed or
// swapped after it was opened is judged as it is. False when a step leaves
// the folder (an absolute or empty target, ".." past the top) or the links
// loop; missing components count as folders, so a dangling link is judged by
// its text. Used where archives are unpacked, after all their links exist (a
// link may lead through another).
[[nodiscard]] bool LinkStaysInside(int rootFd, const std::vector<std::string>& linkParts);

// The components of a path text split at each "/", empty ones included
// ("a//b/" gives "a", "", "b", "").
std::vector<std::string> PathComponents(const std::string& text);

}  // namespace platform
