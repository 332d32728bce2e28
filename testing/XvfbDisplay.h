#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/ScopedEnv.h"

namespace testing_support {

// A virtual X display (Xvfb) for window and web-view tests, started by the
// test itself and stopped with this object; DISPLAY names it meanwhile. Xvfb
// picks a free display number itself and tells it through a pipe, so tests
// running side by side never collide. Xvfb also ends when the thread that
// made this object ends, however it ends (a failed or killed test leaves no
// display behind). ok() is false, with the reason in why(), when Xvfb could
// not be started. GTK's accessibility bridge stays off meanwhile: the virtual
// display has no accessibility bus to reach.
class XvfbDisplay {
 public:
  // Xvfb starts in well under a second; a loaded machine can take many.
  static constexpr std::chrono::seconds kStartBound{60};

  XvfbDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why_ = "no pipe for Xvfb's display number";
      return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the thread that started it, also when that is killed.
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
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
      why_ = "Xvfb could not be forked";
      return;
    }
    bool timedOut = false;
    const std::string number = ReadNumber(fds[0], timedOut);
    close(fds[0]);
    if (number.empty()) {
      why_ = Ended(timedOut);
      return;
    }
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
    if (pid_ > 0) Stop();
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":<number>"; "" when not started.
  const std::string& display() const { return display_; }
  // Why Xvfb could not be started; "" when it was.
  const std::string& why() const { return why_; }

 private:
  // Xvfb's display number, read from `fd` up to its newline; "" when Xvfb
  // closed the pipe first (it ended) or, with `timedOut`, kStartBound passed.
  static std::string ReadNumber(int fd, bool& timedOut) {
    std::string number;
    timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait = {fd, POLLIN, 0};
      const int ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      timedOut = ready == 0;
      char c = 0;
      if (ready != 1 || read(fd, &c, 1) != 1) return "";
      if (c == '\n') return number;
      number += c;
    }
  }

  // What became of an Xvfb that gave no display number; stops it when it
  // still runs.
  std::string Ended(bool timedOut) {
    int status = 0;
    pid_t ended = 0;
    // It closed the pipe: it is ending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!timedOut && (ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended != pid_) {
      Stop();
      return "Xvfb gave no display within " + std::to_string(kStartBound.count()) + " s";
    }
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "Xvfb was not found";
    if (WIFEXITED(status))
      return "Xvfb ended with status " + std::to_string(WEXITSTATUS(status)) +
             " before giving a display";
    return "Xvfb ended by signal " + std::to_string(WTERMSIG(status)) + " before giving a display";
  }

  // Asks Xvfb to end, and makes it after 5 s.
  void Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  ScopedEnv noAccessibilityBridge_{"NO_AT_BRIDGE", "1"};
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
  bool hadDisplay_ = false;
  std::string oldDisplay_;
};

}  // namespace testing_support
