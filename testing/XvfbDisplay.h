#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/ScopedEnv.h"

namespace testing_support {

// A virtual X display (Xvfb) for window and web-view tests, started by the
// test itself and stopped with this object; DISPLAY names it meanwhile. Xvfb
// picks a free display number itself and tells it through a pipe, so tests
// running side by side never collide. ok() is false when Xvfb could not be
// started within 10 s. GTK's accessibility bridge stays off meanwhile: the
// virtual display has no accessibility bus to reach.
class XvfbDisplay {
 public:
  XvfbDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // without O_CLOEXEC: Xvfb writes its number there
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 1);
      dup2(devNull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
             "1280x1024x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd wait = {fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    hadDisplay_ = std::getenv("DISPLAY") != nullptr;
    if (hadDisplay_) oldDisplay_ = std::getenv("DISPLAY");
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XvfbDisplay() {
    if (!display_.empty()) {
      if (hadDisplay_)
        setenv("DISPLAY", oldDisplay_.c_str(), 1);
      else
        unsetenv("DISPLAY");
    }
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":<number>"; "" when not started.
  const std::string& display() const { return display_; }

 private:
  ScopedEnv noAccessibilityBridge_{"NO_AT_BRIDGE", "1"};
  pid_t pid_ = -1;
  std::string display_;
  bool hadDisplay_ = false;
  std::string oldDisplay_;
};

}  // namespace testing_support
