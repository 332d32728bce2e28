#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <thread>

namespace hostile {

// What root's side of an attack may take before the attack counts as won.
struct Bounds {
  std::chrono::milliseconds time;  // the child is killed after it
  size_t addressSpace;             // bytes the child may map beyond what it had at the fork
};

// Address space mapped by this process now, in bytes; 0 when unknown.
inline size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `body` (installer code, as root) in a forked child within `bounds`:
// an allocation past the address-space bound fails there instead of taking
// the machine's memory, and a child that does not end in time is killed.
// Answers body's result, or -1 when the child was killed, crashed or could
// not be started. Fork before starting threads of your own.
inline int RunBounded(const Bounds& bounds, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    const rlim_t limit = MappedBytes() + bounds.addressSpace;
    const rlimit space{limit, limit};
    _exit(setrlimit(RLIMIT_AS, &space) == 0 ? body() : 125);
  }
  if (child < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + bounds.time;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  (void)waitpid(child, &status, 0);
  return -1;
}

}  // namespace hostile
