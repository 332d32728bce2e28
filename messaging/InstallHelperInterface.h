#pragma once

#include <string>

// The client of the privileged install helper: launches it, authenticates it
// and asks it to reopen its channel. One lives in the workflow manager.
class InstallHelperInterface {
 public:
  // Asks the helper to reopen its channel on `pipeName`; 1 on success, any
  // other value is a failure the caller logs. There is no helper channel to
  // ask: the answer is 0, logged.
  int SendReinitCommand(const std::string& pipeName);
};
