#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace testing_support {

// What RunWithFullVolume answers when no volume could be mounted (it needs
// root and a mount namespace of its own).
constexpr int kNoFullVolume = -2;

// Runs `body` in a forked child that has a full volume of its own mounted
// at `folder` (an existing, empty folder): a small tmpfs in a mount
// namespace of the child's, filled to the last byte by the file "filler",
// gone when the child ends. Answers body's result, kNoFullVolume when the
// volume could not be made, or -1 when the child did not exit normally.
// Needs root; fork before starting threads.
inline int RunWithFullVolume(const std::string& folder, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(255);
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
    filler.clear();
    filler.close();
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? kNoFullVolume : WEXITSTATUS(status);
}

}  // namespace testing_support
