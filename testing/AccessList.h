#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <string>

namespace testing_support {

// Gives `path` a POSIX access ACL, as `setfacl -m u:<uid>:rwx,m:<mask>`
// would: the owner, the owning group and others keep the permission bits
// `path` has, the user `uid` may read, write and search, and the mask,
// `maskBits` (as the group digit of a mode: 7 lets the user write, 5 does
// not), caps that entry and the owning group's. Written as the kernel's
// extended attribute, so no tool is needed; false when the file system
// refuses it.
inline bool GrantUserByAcl(const std::string& path, uid_t uid, unsigned maskBits) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  constexpr uint32_t kUndefinedId = 0xffffffff;
  // The entries in the kernel's order: tag, permissions, id (little-endian).
  const struct {
    uint16_t tag;
    unsigned permissions;
    uint32_t id;
  } entries[] = {
      {0x01, (info.st_mode >> 6) & 7u, kUndefinedId},  // the owner
      {0x02, 7u, static_cast<uint32_t>(uid)},          // the named user
      {0x04, (info.st_mode >> 3) & 7u, kUndefinedId},  // the owning group
      {0x10, maskBits & 7u, kUndefinedId},             // the mask
      {0x20, info.st_mode & 7u, kUndefinedId},         // others
  };
  std::string value;
  const auto put = [&value](uint32_t number, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xff);
  };
  put(2, 4);  // the format's version
  for (const auto& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

}  // namespace testing_support
