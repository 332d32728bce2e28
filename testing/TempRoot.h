#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    Live().Add(path_);
  }
  ~TempRoot() {
    Remove(path_);
    Live().Drop(path_);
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

  // Removes the roots this process made that are still there: for a process
  // that ends without unwinding (a fresh process's _Exit; a death test's
  // exit() comes here by itself).
  static void RemoveLiveRoots() {
    for (const std::string& root : Live().Take()) Remove(root);
  }

 private:
  // The roots this process made and has not removed yet.
  class LiveRoots {
   public:
    LiveRoots() { std::atexit(&TempRoot::RemoveLiveRoots); }
    void Add(const std::string& root) {
      std::lock_guard<std::mutex> hold(mutex_);
      roots_.emplace_back(getpid(), root);
    }
    void Drop(const std::string& root) {
      std::lock_guard<std::mutex> hold(mutex_);
      roots_.erase(std::remove_if(roots_.begin(), roots_.end(),
                                  [&](const auto& made) { return made.second == root; }),
                   roots_.end());
    }
    // Those of this process (a forked child holds its parent's list too).
    std::vector<std::string> Take() {
      std::lock_guard<std::mutex> hold(mutex_);
      std::vector<std::string> mine;
      for (const auto& [pid, root] : roots_)
        if (pid == getpid()) mine.push_back(root);
      roots_.clear();
      return mine;
    }

   private:
    std::mutex mutex_;
    std::vector<std::pair<pid_t, std::string>> roots_;
  };
  // Never destroyed: the exit handler uses it after static destructors ran.
  static LiveRoots& Live() {
    static LiveRoots* live = new LiveRoots;
    return *live;
  }

  // What runs from below `root` (a run's detached clean-up, a tool it
  // started) would write into it while it goes: those processes are given
  // a while to end, and then ended.
  static std::vector<pid_t> RunningFrom(const std::string& root) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code unreadable;
      const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
      if (!unreadable && exe.rfind(root + "/", 0) == 0)
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
  }
  static void Remove(const std::string& root) {
    (void)StopHelperTool(root);
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<pid_t> left = RunningFrom(root);
    while (!left.empty() && std::chrono::steady_clock::now() < grace) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = RunningFrom(root);
    }
    for (const pid_t pid : left) {
      std::fprintf(stderr, "TempRoot: ending process %d, still running from %s\n",
                   static_cast<int>(pid), root.c_str());
      kill(pid, SIGKILL);
    }
    for (int i = 0; i < 500 && !RunningFrom(root).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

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
