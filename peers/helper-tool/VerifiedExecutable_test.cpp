#include "peers/helper-tool/VerifiedExecutable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "peers/helper-tool/MakerSignature.h"
#include "platform/authorization/ProcessSpawn.h"
#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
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

  // The installer's path on the medium `medium`, its folder made.
  std::string Installer(const std::string& medium) const {
    const std::string path = root_.Under(medium + "/Install.app/Contents/MacOS/Install");
    fs::create_directories(fs::path(path).parent_path());
    return path;
  }

  // Root asks.
  const CallerRights::User kRoot{};
  TempRoot root_;
  const std::string program_ = root_.Under("M/Install.app/Contents/MacOS/Install");
};

TEST_F(VerifiedExecutableTest, StartsThroughLinksAsItsRealPath) {
  const std::string link = root_.Under("link");
  fs::create_directory_symlink(root_.Under("M"), link);
  VerifiedExecutable executable;
  ASSERT_EQ(
      VerifiedExecutable::Open(link + "/Install.app/Contents/MacOS/Install", kRoot, executable),
      HelperError::kNone);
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
  ASSERT_EQ(VerifiedExecutable::Open(program_, kRoot, executable), HelperError::kNone);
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

// Only an installer's path is looked up; through its links it must still
// lead to one, an executable file the maker signed.
TEST_F(VerifiedExecutableTest, RefusesWhatIsNoSignedInstaller) {
  const std::string unsignedCopy = Installer("U");
  fs::copy_file(QUORVANE_LAUNCH_RECORDER, unsignedCopy);
  const std::string notExecutable = Installer("N");
  fs::copy_file(program_, notExecutable);
  fs::copy_file(program_ + ".sig", notExecutable + ".sig");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  const std::string pipe = Installer("P");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0700), 0);
  const std::string folder = Installer("F");
  fs::create_directory(folder);
  const std::string otherName = root_.Under("M/Install.app/Contents/MacOS/Other");
  fs::copy_file(program_, otherName);
  fs::copy_file(program_ + ".sig", otherName + ".sig");
  const std::string linkedAway = Installer("L");
  fs::create_symlink(otherName, linkedAway);
  struct Case {
    const char* name;
    std::string path;
    HelperError expected;
  };
  const Case cases[] = {
      {"relative", "M/Install.app/Contents/MacOS/Install", HelperError::kBadProcessPath},
      {"missing", Installer("none"), HelperError::kBadProcessPath},
      {"a folder", folder, HelperError::kBadProcessPath},
      {"a pipe", pipe, HelperError::kBadProcessPath},
      {"not executable", notExecutable, HelperError::kBadProcessPath},
      {"another of the maker's programs", otherName, HelperError::kBadProcessPath},
      {"a link to another of the maker's programs", linkedAway, HelperError::kBadProcessPath},
      {"not in a bundle", root_.Under("Contents/MacOS/Install"), HelperError::kBadProcessPath},
      {"unsigned", unsignedCopy, HelperError::kNotSignedByMaker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedExecutable executable;
    EXPECT_EQ(VerifiedExecutable::Open(c.path, kRoot, executable), c.expected);
    EXPECT_TRUE(executable.path().empty());
  }
}

// What lies where the caller cannot look is, for them, missing: the answer
// tells nothing of it, and nothing of it is read for them.
TEST_F(VerifiedExecutableTest, ForTheCallerWhatTheyCannotReachIsMissing) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  fs::create_directories(root_.Under("closed"));
  ASSERT_EQ(chmod(root_.Under("closed").c_str(), 0700), 0);
  const std::string hidden = root_.Under("closed/Hidden.app/Contents/MacOS/Install");
  fs::create_directories(fs::path(hidden).parent_path());
  fs::copy_file(QUORVANE_LAUNCH_RECORDER, hidden);
  const std::string hiddenSigned = root_.Under("closed/Signed.app/Contents/MacOS/Install");
  fs::create_directories(fs::path(hiddenSigned).parent_path());
  fs::copy_file(program_, hiddenSigned);
  fs::copy_file(program_ + ".sig", hiddenSigned + ".sig");
  // A link of the caller's own, in a folder they may enter, leading there.
  const std::string theirs = root_.Under("theirs");
  fs::create_directories(theirs + "/Link.app/Contents/MacOS");
  fs::create_symlink(hidden, theirs + "/Link.app/Contents/MacOS/Install");
  const CallerRights::User caller{user.uid, user.gid, {}};
  struct Case {
    const char* name;
    std::string path;
    HelperError forRoot;
    HelperError forCaller;
  };
  const Case cases[] = {
      {"there, not signed", hidden, HelperError::kNotSignedByMaker, HelperError::kBadProcessPath},
      {"there, signed", hiddenSigned, HelperError::kNone, HelperError::kBadProcessPath},
      {"missing", root_.Under("closed/Gone.app/Contents/MacOS/Install"),
       HelperError::kBadProcessPath, HelperError::kBadProcessPath},
      {"reached through a link", theirs + "/Link.app/Contents/MacOS/Install",
       HelperError::kNotSignedByMaker, HelperError::kBadProcessPath},
      {"where the caller may look", program_, HelperError::kNone, HelperError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedExecutable executable;
    EXPECT_EQ(VerifiedExecutable::Open(c.path, kRoot, executable), c.forRoot);
    EXPECT_EQ(VerifiedExecutable::Open(c.path, caller, executable), c.forCaller);
  }
}

// A file past the size of any of the maker's programs is refused as it
// stands, signed or not: nobody has root read as much as they like.
TEST_F(VerifiedExecutableTest, RefusesAFileLargerThanAnyProgram) {
  const std::string large = Installer("large");
  fs::copy_file(program_, large);
  fs::resize_file(large, MakerSignature::kMostCodeSize + 1);
  testing_support::SignWith(large, testing_support::MakerSigner());
  VerifiedExecutable executable;
  EXPECT_EQ(VerifiedExecutable::Open(large, kRoot, executable), HelperError::kNotSignedByMaker);
}

// A program others may write to starts from a sealed copy of the bytes
// verified: a writer, there before the check or writing after it, changes
// nothing that starts.
TEST_F(VerifiedExecutableTest, AProgramOthersMayWriteToStartsFromItsSealedCopy) {
  ASSERT_EQ(chmod(program_.c_str(), 0775), 0);
  const int writer = open(program_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  VerifiedExecutable executable;
  const HelperError opened = VerifiedExecutable::Open(program_, kRoot, executable);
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
