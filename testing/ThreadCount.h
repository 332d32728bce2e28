#pragma once

#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {

// ThreadSanitizer starts a thread of its own with the process's first other
// thread. One is started and joined before main, so that thread is in every
// figure ThreadCount gives, not only in those taken after a component's.
inline const bool kSanitizerThreadStarted = [] {
  std::thread([] {}).join();
  return true;
}();

// The threads of this process that are not ending, for tests that check a
// component leaves none behind. A joined thread is still listed for a moment
// after pthread_join returns, but already with the kernel's PF_EXITING flag
// (the ninth field of its stat line) set; it is not counted.
inline size_t ThreadCount() {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;  // gone meanwhile
      // The name (second field) is in parentheses and may hold anything.
      std::istringstream fields(line.substr(line.rfind(')') + 1));
      std::string skipped;
      unsigned long flags = 0;
      for (int field = 3; field < 9; ++field) fields >> skipped;
      if (fields >> flags && (flags & kExiting) == 0) ++count;
    }
    closedir(tasks);
  }
  return count;
}

}  // namespace testing_support
