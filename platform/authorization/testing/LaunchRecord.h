#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// What the launch recorder (testing/LaunchRecorder.cpp) wrote of its start.
struct LaunchRecord {
  long pid = 0;
  long parentPid = 0;
  std::string executable;  // its /proc/self/exe
  std::string pkexecUid;   // "-" when PKEXEC_UID was not set
  std::string sudoUser;    // "-" when SUDO_USER was not set
  bool elevated = false;
  std::vector<std::string> arguments;
};

inline std::string LaunchRecordPath(const std::string& root) { return root + "/launch-record.txt"; }

// The record in `root`; empty when there is none (yet).
inline std::optional<LaunchRecord> ReadLaunchRecord(const std::string& root) {
  std::ifstream in(LaunchRecordPath(root), std::ios::binary);
  if (!in) return std::nullopt;
  LaunchRecord record;
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "pid") record.pid = std::atol(value.c_str());
    if (key == "ppid") record.parentPid = std::atol(value.c_str());
    if (key == "exe") record.executable = value;
    if (key == "pkexecUid") record.pkexecUid = value;
    if (key == "sudoUser") record.sudoUser = value;
    if (key == "elevated") record.elevated = value == "1";
    if (key == "arg") record.arguments.push_back(value);
  }
  return record;
}

// Waits for the recorder, started elsewhere, to write its record; nothing
// after 60 s, far more than a start takes on a loaded machine.
inline std::optional<LaunchRecord> WaitForLaunchRecord(const std::string& root) {
  for (int i = 0; i < 6000; ++i) {
    if (std::optional<LaunchRecord> record = ReadLaunchRecord(root)) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace testing_support
