#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/ScopedEnv.h"

namespace testing_support {

// A fresh folder under the system temporary folder that stands as the
// installer's root (QUORVANE_ROOT) while alive, and is removed afterwards,
// so no test writes outside it. The facts file path is cleared too, so the
// root's own ".platform-facts.json" applies.
class TempRoot {
 public:
  TempRoot()
      : path_(MakeFolder()),
        root_("QUORVANE_ROOT", path_.c_str()),
        facts_("QUORVANE_FACTS", nullptr) {
    // Lock keys and temporary files use <root>/tmp.
    std::filesystem::create_directory(path_ + "/tmp");
  }
  ~TempRoot() {
    (void)StopHelperTool(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }

  // The pid file of the privileged helper tool serving below `root`.
  static std::string HelperToolPidFile(const std::string& root) {
    return root + "/var/run/com.oravo.oqv.installer.v2.pid";
  }
  // An administrator run blesses the privileged helper tool, which then
  // serves below its root until it idles out: stops it and waits up to 10 s
  // for it to end. True when none served or it ended.
  static bool StopHelperTool(const std::string& root) {
    const std::string pidFile = HelperToolPidFile(root);
    std::ifstream in(pidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return true;
    kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 1000; ++i) {
      if (!std::filesystem::exists(pidFile)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Places the multi-call stand-in built for the tests at the macOS tool
  // paths below the root ("/usr/bin/hdiutil", ...). The tools are run as
  // other users too, who may not reach the build tree (a checkout below a
  // folder only its owner enters): one hard link (else copy) of it lives in
  // the root, and the tool paths link to that.
  void InstallMacOSTools() const {
#ifdef QUORVANE_MACOS_TOOLS
    namespace fs = std::filesystem;
    const fs::path stand_in = Under("usr/libexec/macos-tools");
    fs::create_directories(stand_in.parent_path());
    std::error_code linkError;
    fs::create_hard_link(QUORVANE_MACOS_TOOLS, stand_in, linkError);
    if (linkError) fs::copy_file(QUORVANE_MACOS_TOOLS, stand_in);
    const char* const tools[] = {"usr/bin/hdiutil", "usr/bin/codesign",         "usr/bin/open",
                                 "usr/bin/ditto",   "usr/sbin/system_profiler", "bin/launchctl"};
    for (const char* tool : tools) {
      const fs::path link = Under(tool);
      fs::create_directories(link.parent_path());
      fs::create_symlink(stand_in, link);
    }
#else
    std::abort();
#endif
  }
  // `relative` below the root, e.g. Under("Users/root/Library/Logs").
  std::string Under(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  static std::string MakeFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }

  const std::string path_;
  ScopedEnv root_;
  ScopedEnv facts_;
};

}  // namespace testing_support
