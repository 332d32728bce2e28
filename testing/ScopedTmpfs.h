#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace testing_support {

// A small disk a test can fill: a tmpfs of `bytes`, root's with `mode`,
// mounted at `folder` (made when missing) while the object lives, and
// unmounted when it goes (detached, so a process left in it cannot keep it
// mounted). Needs root; mounted() is false, with error() saying why, where
// it cannot be mounted.
class ScopedTmpfs {
 public:
  ScopedTmpfs(std::string folder, uint64_t bytes, mode_t mode = 0755) : folder_(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu,mode=%o",
                  static_cast<unsigned long long>(bytes), static_cast<unsigned>(mode));
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    if (!mounted_)
      error_ = "mount -t tmpfs -o " + std::string(options) + " tmpfs " + folder_ + ": " +
               std::strerror(errno);
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& folder() const { return folder_; }

  // The bytes free there, as an unprivileged user may use them.
  uint64_t Free() const {
    struct statvfs disk {};
    if (statvfs(folder_.c_str(), &disk) != 0) return 0;
    return uint64_t{disk.f_bavail} * disk.f_frsize;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace testing_support
