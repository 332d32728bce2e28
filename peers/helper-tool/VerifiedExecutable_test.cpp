#include "peers/helper-tool/VerifiedExecutable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/authorization/ProcessSpawn.h"
#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using platform::ProcessSpawn;
using testing_support::TempRoot;

// A copy of the launch recorder signed by the maker, as a medium's installer.
class VerifiedExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(program_).parent_path());
    fs::copy_file(QUORVANE_LAUNCH_RECORDER, program_);
    testing_support::SignWith(program_, testing_support::MakerSigner());
  }

  // Starts `executable` and waits for it; its exit status, or -1.
  static int Run(const VerifiedExecutable& executable, const std::vector<std::string>& arguments) {
    pid_t pid = 0;
    int error = 0;
    int status = -1;
    if (!executable.Start(arguments, ProcessSpawn::EnvironmentWith("PKEXEC_UID", "0"), pid,
                          error) ||
        !ProcessSpawn::Wait(pid, status))
      return -1;
    return status;
  }

  TempRoot root_;
  const std::string program_ = root_.Under("M/Install.app/Contents/MacOS/Install");
};

TEST_F(VerifiedExecutableTest, StartsThroughLinksAsItsRealPath) {
  const std::string link = root_.Under("link");
  fs::create_symlink(program_, link);
  VerifiedExecutable executable;
  ASSERT_EQ(VerifiedExecutable::Open(link, executable), HelperError::kNone);
  EXPECT_EQ(executable.path(), program_);
  ASSERT_EQ(Run(executable, {"--exit=4", "two words"}), 4);
  const std::optional<testing_support::LaunchRecord> record =
      testing_support::ReadLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->executable, program_);
  EXPECT_EQ(record->arguments, (std::vector<std::string>{"--exit=4", "two words"}));
}

TEST_F(VerifiedExecutableTest, StartsTheVerifiedFileWhateverIsPutAtItsPathAfterwards) {
  VerifiedExecutable executable;
  ASSERT_EQ(VerifiedExecutable::Open(program_, executable), HelperError::kNone);
  // Whoever holds the folder swaps in their own program beside the maker's
  // signature, between the check and the start.
  const std::string swapped = root_.Under("swapped");
  const std::string script = root_.Under("script");
  testing_support::WriteFile(script, "#!/bin/sh\ntouch " + swapped + "\nexit 9\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::rename(script, program_);
  ASSERT_EQ(Run(executable, {"--exit=0"}), 0);
  EXPECT_FALSE(fs::exists(swapped));
  const std::optional<testing_support::LaunchRecord> record =
      testing_support::ReadLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->executable, program_ + " (deleted)");
}

TEST_F(VerifiedExecutableTest, RefusesWhatIsNoSignedExecutableFile) {
  const std::string unsignedCopy = root_.Under("M/unsigned");
  fs::copy_file(QUORVANE_LAUNCH_RECORDER, unsignedCopy);
  const std::string notExecutable = root_.Under("M/plain");
  fs::copy_file(program_, notExecutable);
  fs::copy_file(program_ + ".sig", notExecutable + ".sig");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  const std::string pipe = root_.Under("M/pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
    HelperError expected;
  };
  const Case cases[] = {
      {"relative", "M/Install.app/Contents/MacOS/Install", HelperError::kBadProcessPath},
      {"missing", root_.Under("M/none"), HelperError::kBadProcessPath},
      {"a folder", root_.Under("M"), HelperError::kBadProcessPath},
      {"a pipe", pipe, HelperError::kBadProcessPath},
      {"not executable", notExecutable, HelperError::kBadProcessPath},
      {"unsigned", unsignedCopy, HelperError::kNotSignedByMaker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedExecutable executable;
    EXPECT_EQ(VerifiedExecutable::Open(c.path, executable), c.expected);
    EXPECT_TRUE(executable.path().empty());
  }
}

// A program others may write to starts from a sealed copy of the bytes
// verified: a writer, there before the check or writing after it, changes
// nothing that starts.
TEST_F(VerifiedExecutableTest, AProgramOthersMayWriteToStartsFromItsSealedCopy) {
  ASSERT_EQ(chmod(program_.c_str(), 0775), 0);
  const int writer = open(program_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  VerifiedExecutable executable;
  const HelperError opened = VerifiedExecutable::Open(program_, executable);
  EXPECT_EQ(ftruncate(writer, 0), 0);
  close(writer);
  ASSERT_EQ(opened, HelperError::kNone);
  ASSERT_EQ(Run(executable, {"--exit=3"}), 3);
  const std::optional<testing_support::LaunchRecord> record =
      testing_support::ReadLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->executable, "/memfd:Install (deleted)");
}

}  // namespace
