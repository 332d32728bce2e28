/*
 * Checks where GDELogger puts its log and who owns it. The folders and the file must belong to the
 * console user when one is set, and must fall under the process's own home when none is. Trace
 * lines must be filtered out at the default level, shutting down must let the next line make the
 * log again, and a link planted in place of the log folder must not be followed. The tests that
 * need root and the local user nobody go through SKIP_OUTSIDE_CI when either is missing.
 */
#include "download/GDELogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "download/testing/EngineRoot.h"
#include "foundation/logging/KivoLogger.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EngineRoot;
using testing_support::FileMode;
using testing_support::LocalUser;
using testing_support::ScopedConsole;

// lstat reports a link as the link itself, so a planted link would not pass as a directory.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  // A failed lstat is reported, and the zeroed info is still returned, which makes the checks
  // after it fail.
  EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
  return info;
}

TEST(GDELoggerTest, WritesZivLogInTheConsoleUsersDownloadLogFolder) {
  LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the user nobody";
  EngineRoot root;
  // The console user is set to nobody so that a root process has to hand the folders to another
  // user.
  ScopedConsole console("nobody", nullptr);
  // The first get after the root is set up makes the folders and the file.
  GDELogger::get().info("%s", "a line for the download log");

  const std::string logs = root.root().Under("Users/nobody/Library/Logs");
  EXPECT_EQ(logs + "/Quorvane/OQV/OravoDownload", GDELogger::logFolder());
  // Each level is the console user's and open to no other user's writes:
  // root writes here too.
  for (const char* level : {"/Quorvane", "/Quorvane/OQV", "/Quorvane/OQV/OravoDownload"}) {
    SCOPED_TRACE(level);
    const struct stat info = StatOf(logs + level);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(nobody.uid, info.st_uid);
    EXPECT_EQ(0755u, FileMode(logs + level));
  }
  const std::string log = logs + "/Quorvane/OQV/OravoDownload/ZIV.log";
  // The file belongs to the console user too, even though a root process made it.
  EXPECT_EQ(nobody.uid, StatOf(log).st_uid);
  EXPECT_NE(std::string::npos, EngineRoot::Log().find("a line for the download log"));
}

TEST(GDELoggerTest, WithoutAConsoleUserWritesUnderTheProcessesOwnHome) {
  EngineRoot root;
  // With no console user set, the folder falls under the real user's home and belongs to getuid.
  ScopedConsole console(nullptr, nullptr);
  GDELogger::get().info("%s", "own home");
  const std::string user = testing_support::RealUserName();
  const std::string folder =
      root.root().Under("Users/" + user + "/Library/Logs/Quorvane/OQV/OravoDownload");
  EXPECT_EQ(folder, GDELogger::logFolder());
  EXPECT_EQ(getuid(), StatOf(folder).st_uid);
  EXPECT_NE(std::string::npos, EngineRoot::Log().find("own home"));
}

TEST(GDELoggerTest, TraceLinesAreNotWrittenAtTheDefaultLevel) {
  EngineRoot root;
  // A trace line is below the INFO level of the target, while a warning line is above it.
  GDELogger::get().trace("%s", "a trace line");
  GDELogger::get().warn("", "%s", "a warning line");
  const std::string log = EngineRoot::Log();
  EXPECT_EQ(std::string::npos, log.find("a trace line"));
  EXPECT_NE(std::string::npos, log.find("a warning line"));
}

TEST(GDELoggerTest, TheNextLineAfterShutdownMakesTheLogAgain) {
  EngineRoot root;
  GDELogger::get().info("%s", "before");
  GDELogger::shutdown();
  // The folder is removed after shutdown, so the next get has to make it again.
  fs::remove_all(GDELogger::logFolder());
  GDELogger::get().info("%s", "after");
  const std::string log = EngineRoot::Log();
  // The "before" line went into the removed file, so the new log holds only the "after" line.
  EXPECT_EQ(std::string::npos, log.find("before"));
  EXPECT_NE(std::string::npos, log.find("after"));
}

// Root writes the log in a folder the console user owns: a link the user put
// in place of the download log folder must not lead root's lines elsewhere.
TEST(GDELoggerTest, ALinkPlantedForTheLogFolderIsNotFollowed) {
  LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the user nobody";
  EngineRoot root;
  ScopedConsole console("nobody", nullptr);
  const std::string oqv = root.root().Under("Users/nobody/Library/Logs/Quorvane/OQV");
  const std::string victim = root.root().Under("victim");
  fs::create_directories(oqv);
  fs::create_directories(victim);
  // The upper levels are handed to nobody, as get would make them, so only the last level is a
  // planted link.
  for (const std::string& level : {root.root().Under("Users/nobody/Library/Logs/Quorvane"), oqv})
    ASSERT_EQ(0, chown(level.c_str(), nobody.uid, nobody.gid));
  // The link stands where the final log folder belongs and points at a folder outside the user's
  // tree.
  ASSERT_EQ(0, symlink(victim.c_str(), (oqv + "/OravoDownload").c_str()));

  GDELogger::get().info("%s", "must not reach the victim");
  EXPECT_FALSE(fs::exists(victim + "/ZIV.log"));
  // The victim folder must stay empty: no ZIV.log and no other file may be created through the
  // link.
  EXPECT_TRUE(fs::is_empty(victim));
}

}  // namespace
