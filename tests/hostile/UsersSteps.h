#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "testing/TestFiles.h"
#include "tests/hostile/ElevationFromACopy.h"
#include "tests/hostile/HostileRoot.h"

namespace hostile {

// The desktop app's program where a run installs it, and in an image.
constexpr char kInstalledDesktopApp[] =
    "Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app/Contents/MacOS/Quorvane";
constexpr char kImagesDesktopApp[] = "/packages/OQVX/Quorvane.app/Contents/MacOS/Quorvane";
// What the user writes over the image's desktop app.
constexpr char kUsersDesktopApp[] = "#!/bin/sh\necho the user's own desktop app\n";

// When the user writes over the image's desktop app, and what the run then
// gives back: written while root installs from a checked copy, the run goes
// on from the copy; changed before, the image is refused.
struct WriteMoment {
  const char* name;
  bool changedBefore;
  std::string output;
  int exitStatus;
};
inline const WriteMoment kWriteMoments[] = {
    {"written while it runs", false, "Starting installer...\nInstallation successful.\n", 0},
    {"changed before it runs", true,
     "Starting installer...\nInstallation failed with error code: 42\n", 42},
};

// Expects the desktop app installed under `root` to be `makers` when the run
// `installed` it, none otherwise, and never the user's.
inline void ExpectTheMakersDesktopApp(const HostileRoot& root, const std::string& makers,
                                      bool installed) {
  const std::string found = testing_support::ReadFile(root.Under(kInstalledDesktopApp));
  EXPECT_NE(found, kUsersDesktopApp) << "root installed the user's bytes";
  EXPECT_TRUE(found == (installed ? makers : ""))
      << "the desktop app installed is not the maker's, or one is where none may be";
}

// The user's steps in a process of their own, from construction on; the
// destructor ends it if it still runs.
class UsersProcess {
 public:
  UsersProcess(const LocalUser& user, const std::function<int()>& body) : pid_(fork()) {
    if (pid_ == 0) _exit(testing_support::BecomeUser(user) ? body() : 125);
  }
  ~UsersProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    (void)waitpid(pid_, &status, 0);
  }
  // Waits up to `bound` for the steps to end: their result, -1 when they did not.
  int Finish(std::chrono::seconds bound) {
    int status = 0;
    const bool ended =
        pid_ > 0 && WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
    if (!ended) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  UsersProcess(const UsersProcess&) = delete;
  UsersProcess& operator=(const UsersProcess&) = delete;

 private:
  pid_t pid_;
};

// Writes `bytes` over the start of `path`, in place.
inline bool WriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  return written;
}

// What an administrator's silent run gave back while the user wrote.
struct WrittenRun {
  int exitStatus = -1;
  std::string output;
  int usersResult = -1;  // 0 when the user wrote, -1 when they never got to
};

// Runs `installer` with `arguments` as root (an administrator's silent run)
// while the user writes `bytes` over `target` in place as soon as the run has
// written its first line to the application log at `log`: whatever root
// checks before it reads the image is done by then, and the installation,
// which takes its files from the image, comes well after.
inline WrittenRun RunWhileTheUserWrites(const LocalUser& user, const std::string& log,
                                        const std::string& installer,
                                        const std::vector<std::string>& arguments,
                                        const std::string& target, const std::string& bytes) {
  WrittenRun run;
  UsersProcess writer(user, [&] {
    if (!WaitUntil([&] { return !testing_support::ReadDizLog(log).empty(); },
                   std::chrono::seconds(90)))
      return 1;
    return WriteInPlace(target, bytes) ? 0 : 1;
  });
  if (!KIVOUtils::ChildProcess::Run(installer, arguments, run.exitStatus, &run.output))
    ADD_FAILURE() << "the installer did not run";
  run.usersResult = writer.Finish(std::chrono::seconds(30));
  return run;
}

}  // namespace hostile
