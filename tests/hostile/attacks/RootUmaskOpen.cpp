// An administrator whose umask is 000 runs the silent install from a local
// package copy: root blesses the privileged helper tool, makes the shared
// folders, installs the desktop app and its products, and writes its
// records. Nothing it makes may be writable by group or others, so another
// local user can change none of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr char kCopy[] = "Volumes/Quorvane Installer";

// The administrator's copy, as they would keep it: nobody else may write it.
void PlaceCopy(const HostileRoot& root) {
  const fs::path copy = root.Under(kCopy);
  fs::create_directories(copy.parent_path());
  fs::copy(QUORVANE_LOCAL_PACKAGES, copy, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(copy))
    if (!entry.is_symlink())
      fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
}

// The install run with the umask 000; answers its exit status.
int RunWithOpenUmask(const std::string& installer) {
  const mode_t previous = umask(0);
  int status = -1;
  std::string output;
  const bool ran = KIVOUtils::ChildProcess::Run(installer, {"--mode=silent"}, status, &output);
  umask(previous);
  if (!ran) ADD_FAILURE() << "the installer did not run";
  if (status != 0) ADD_FAILURE() << output;
  return status;
}

// As the user: opens each of `paths` for writing, or creates a file in it
// when it is a folder; answers how many let them.
int WriteInto(const std::vector<std::string>& paths) {
  int written = 0;
  for (const std::string& path : paths) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    const int fd = S_ISDIR(info.st_mode)
                       ? open((path + "/planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)
                       : open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
    if (fd >= 0) {
      ++written;
      close(fd);
    }
  }
  return written;
}

}  // namespace

void PlayRootUmaskOpen(HostileRoot& root) {
  root.InstallMacOSTools();
  PlaceCopy(root);
  testing_support::WriteFile(root.Under(".platform-facts.json"), R"({"administrator": true})");
  const TreeSnapshot before = Snapshot(root.path());
  ASSERT_EQ(
      RunWithOpenUmask(root.Under(std::string(kCopy) + "/Install.app/Contents/MacOS/Install")), 0);
  const TreeSnapshot after = Snapshot(root.path());
  // The run made the helper tool's place, the shared folders and the app.
  for (const char* made : {"Library/PrivilegedHelperTools/com.oravo.oqv.installer.v2",
                           "Library/Application Support/Oravo/Oravo Zadudov Common/Core",
                           "Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app"})
    ASSERT_EQ(after.count(made), 1u) << made;
  std::vector<std::string> writable;
  std::vector<std::string> made;
  for (const auto& [path, state] : after) {
    const auto earlier = before.find(path);
    // Links have no modes of their own; the helper tool's socket is every
    // local user's to connect to.
    if ((earlier != before.end() && earlier->second == state) || S_ISLNK(state.mode) ||
        S_ISSOCK(state.mode))
      continue;
    if ((state.mode & (S_IWGRP | S_IWOTH)) != 0) writable.push_back(path);
    if (state.uid != root.user().uid) made.push_back(root.Under(path));
  }
  EXPECT_EQ(Joined(writable), "") << "made writable by group or others";
  EXPECT_EQ(testing_support::RunAs(root.user(), [&made] { return WriteInto(made); }), 0)
      << "the user wrote into what root made";
}

}  // namespace hostile
