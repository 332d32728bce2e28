#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/BuildSpeed.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace testing_support {

// Where the helper tool serving below `root` keeps its socket and pid file,
// and where it installs itself.
inline std::string HelperToolSocket(const std::string& root) {
  return root + "/var/run/com.oravo.oqv.installer.v2.socket";
}
inline std::string HelperToolPidFile(const std::string& root) {
  return TempRoot::HelperToolPidFile(root);
}
inline std::string InstalledHelperTool(const std::string& root) {
  return root + "/Library/PrivilegedHelperTools/com.oravo.oqv.installer.v2";
}

// The pid of the helper tool serving below `root`; 0 when none is.
inline pid_t HelperToolPid(const std::string& root) {
  return static_cast<pid_t>(std::atol(ReadFile(HelperToolPidFile(root)).c_str()));
}

// Waits up to 60 s (in a release build) for the helper tool below `root` to
// remove its pid file as it ends; true when it is gone.
inline bool WaitForHelperToolEnd(const std::string& root) {
  const auto deadline = std::chrono::steady_clock::now() + ForThisBuild(std::chrono::seconds(60));
  while (std::filesystem::exists(HelperToolPidFile(root))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Stops the helper tool a test started below `root`, by the pid in its pid
// file, and waits for it to end. Declare after the root it stops in, so it
// runs before the root goes.
class HelperToolStopper {
 public:
  explicit HelperToolStopper(std::string root) : root_(std::move(root)) {}
  ~HelperToolStopper() {
    const pid_t pid = HelperToolPid(root_);
    if (!TempRoot::StopHelperTool(root_))
      ADD_FAILURE() << "The helper tool " << pid << " did not stop";
  }
  HelperToolStopper(const HelperToolStopper&) = delete;
  HelperToolStopper& operator=(const HelperToolStopper&) = delete;

 private:
  std::string root_;
};

}  // namespace testing_support
