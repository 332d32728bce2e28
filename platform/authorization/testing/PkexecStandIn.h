#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// The pkexec stand-in (testing/PkexecStandIn.cpp) placed as
// "<root>/usr/bin/pkexec", a copy in the root so that other users can run it
// from any checkout, with the root's "tmp" open to all for its prompt log.
inline void InstallPkexecStandIn(const std::string& root) {
#ifdef QUORVANE_PKEXEC_STAND_IN
  namespace fs = std::filesystem;
  fs::create_directories(root + "/usr/bin");
  fs::copy_file(QUORVANE_PKEXEC_STAND_IN, root + "/usr/bin/pkexec",
                fs::copy_options::overwrite_existing);
  chmod((root + "/usr/bin/pkexec").c_str(), 0755);
  fs::create_directories(root + "/tmp");
  chmod((root + "/tmp").c_str(), 01777);
#else
  (void)root;
  std::abort();
#endif
}

// The user's answer to every prompt from now on: "grant", "dismiss" or "deny".
inline void AnswerPrompts(const std::string& root, const std::string& answer) {
  const std::string path = root + "/tmp/pkexec-answer";
  std::ofstream(path + ".part") << answer << "\n";
  std::filesystem::rename(path + ".part", path);
  chmod(path.c_str(), 0644);
}

// How many prompts the stand-in has shown.
inline int PromptCount(const std::string& root) {
  std::ifstream log(root + "/tmp/pkexec-prompts.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) ++count;
  return count;
}

}  // namespace testing_support
