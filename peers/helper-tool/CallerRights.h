#pragma once

#include <cstdint>
#include <vector>

// While it lives, the calling thread, and no other, reaches files with the
// rights of the user the helper tool's caller runs as: its file-system user
// and group ids and its supplementary groups become that user's, and with
// them go root's rights to pass any permission check. What the caller names
// is then resolved as the caller could resolve it, so that no answer tells
// them of a file in a folder they cannot search. For root, and for a caller
// that runs as root, it changes nothing.
class CallerRights {
 public:
  // Who the caller runs as, as the kernel told when it connected.
  struct User {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;  // supplementary
  };

  explicit CallerRights(const User& user);
  // Gives the thread root's rights back.
  ~CallerRights();
  CallerRights(const CallerRights&) = delete;
  CallerRights& operator=(const CallerRights&) = delete;

  // False when the rights could not be taken: the thread then holds root's
  // rights, and nothing is to be resolved for the caller.
  bool taken() const { return taken_; }

 private:
  bool changed_ = false;  // whether the thread's rights were touched
  bool taken_ = false;
  std::vector<uint32_t> ownGroups_;
};
