/*
 * Tests WorkflowID against a TempRoot, with the fixture building every expected path from
 * root_.Under, so a test passes only when WorkflowID's own paths land inside that same temporary
 * root. The cases cover the path for each kind, the modes of folders it makes or finds, which file
 * contents are kept or replaced, planted symbolic links, ownership when run as root, re-reading on
 * each call, the fallback when nothing can be written, and eight forked processes racing to create
 * one ID.
 */
#include "foundation/utils/WorkflowID.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::FileMode;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

// IsBracedUuid rejects this fixed ID, so a check passes only for an ID other than this constant.
constexpr char kFallbackId[] = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";

// "{" + an upper-case 8-4-4-4-12 UUID + "}".
bool IsBracedUuid(const std::string& id) {
  // 38 is two braces, 32 hex digits and 4 dashes.
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // Dashes sit at 9, 14, 19 and 24: after '{' at 0, digits fill 1-8, then 10-13, 15-18, 20-23
    // and 25-36, and '}' ends at 37.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return id != kFallbackId;
}

class WorkflowIDTest : public ::testing::Test {
 protected:
  std::string Support() const {
    return root_.Under("Users/" + KIVOUtils::ConsoleUser::Name() + "/Library/Application Support");
  }
  std::string Folder() const { return Support() + "/Oravo/KIVO"; }
  std::string File(int kind) const {
    // Kind 1 is the bootstrap file; the tests call this only with 1 or 2, so any other kind falls
    // to the installer name.
    return Folder() + (kind == 1 ? "/temp_rez_wid" : "/temp_ins_rez_wid");
  }

  TempRoot root_;
};

TEST_F(WorkflowIDTest, FilePathByKind) {
  struct Case {
    const char* name;
    int kind;
    std::string expected;
  };
  // Kinds outside 1 and 2, including 0 and negatives, resolve to the folder itself.
  const Case cases[] = {
      {"bootstrap", WorkflowID::kBootstrapWorkflow, Folder() + "/temp_rez_wid"},
      {"installer", WorkflowID::kInstallerWorkflow, Folder() + "/temp_ins_rez_wid"},
      {"zero names the folder", 0, Folder()},
      {"three names the folder", 3, Folder()},
      {"negative names the folder", -1, Folder()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WorkflowID::GetFilePath(c.kind), c.expected);
  }
}

TEST_F(WorkflowIDTest, MissingFoldersAreMadeWithMode0755PastTheUmask) {
  // Under umask 077 a plain mkdir with 0755 would leave 0700, so 0755 here shows the mode is set
  // past the umask; the old mask is put back before asserting.
  const mode_t old = umask(077);
  WorkflowID::GetFilePath(WorkflowID::kBootstrapWorkflow);
  umask(old);
  EXPECT_EQ(FileMode(Support() + "/Oravo"), 0755u);
  EXPECT_EQ(FileMode(Folder()), 0755u);
}

TEST_F(WorkflowIDTest, ExistingFoldersAreLeftAsTheyAre) {
  std::filesystem::create_directories(Folder());
  chmod((Support() + "/Oravo").c_str(), 0700);
  chmod(Folder().c_str(), 0750);
  WorkflowID::GetFilePath(WorkflowID::kBootstrapWorkflow);
  EXPECT_EQ(FileMode(Support() + "/Oravo"), 0700u);
  EXPECT_EQ(FileMode(Folder()), 0750u);
}

TEST_F(WorkflowIDTest, ReadsOrReplacesTheFile) {
  const std::string stored = "{0A1B2C3D-0000-4000-8000-1234567890AB}";
  struct Case {
    const char* name;
    std::optional<std::string> content;       // nullopt: no file
    std::string expectedId;                   // "": a new braced UUID
    std::optional<std::string> expectedFile;  // nullopt: the new ID
  };
  // "any 38 characters" shows only the length is checked: 50 'x' gives 38 'x' and the file keeps
  // all 50, while 37 characters ("one short") are replaced.
  const Case cases[] = {
      {"no file", std::nullopt, "", std::nullopt},
      {"exactly an ID", stored, stored, stored},
      {"ID and a line end", stored + "\n", stored, stored + "\n"},
      {"any 38 characters", std::string(50, 'x'), std::string(38, 'x'), std::string(50, 'x')},
      {"too short", std::string("abc"), "", std::nullopt},
      {"one short", stored.substr(0, 37), "", std::nullopt},
      {"empty", std::string(), "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no support folder, so no case sees an earlier case's file.
    std::filesystem::remove_all(Support());
    if (c.content) {
      std::filesystem::create_directories(Folder());
      WriteFile(File(1), *c.content);
    }
    const std::string id = WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
    if (c.expectedId.empty())
      EXPECT_TRUE(IsBracedUuid(id)) << id;
    else
      EXPECT_EQ(id, c.expectedId);
    // Where expectedFile is nullopt the file must now hold exactly the returned ID and nothing
    // more.
    EXPECT_EQ(ReadFile(File(1)), c.expectedFile ? *c.expectedFile : id);
  }
  // A single entry left in the folder shows that replacing a file leaves no side file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()),
                          std::filesystem::directory_iterator()),
            1);
}

// Links planted in the user's folder lead nowhere: the ID file's link is
// replaced by a file of its own, and a linked folder's target keeps its mode.
TEST_F(WorkflowIDTest, PlantedLinksAreNeitherFollowedNorRead) {
  const std::string stored = "{0A1B2C3D-0000-4000-8000-1234567890AB}";
  // The link target keeps its own content and mode 0600, both checked below to show it was neither
  // read nor rewritten.
  WriteFile(root_.Under("elsewhere/id"), stored, 0600);
  std::filesystem::create_directories(Folder());
  std::filesystem::create_symlink(root_.Under("elsewhere/id"), File(1));

  const std::string id = WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
  EXPECT_TRUE(IsBracedUuid(id)) << id;
  // A fresh ID differing from the target's content shows the link was not followed for reading.
  EXPECT_NE(id, stored);
  EXPECT_FALSE(std::filesystem::is_symlink(File(1)));
  EXPECT_EQ(ReadFile(File(1)), id);
  EXPECT_EQ(ReadFile(root_.Under("elsewhere/id")), stored);
  EXPECT_EQ(FileMode(root_.Under("elsewhere/id")), 0600u);

  // Second half: ".../Oravo" is now a directory link, and making the KIVO folder must not chmod
  // the folder it points at.
  std::filesystem::remove_all(Support());
  std::filesystem::create_directories(root_.Under("elsewhere/folder"));
  chmod(root_.Under("elsewhere/folder").c_str(), 0700);
  std::filesystem::create_directories(Support());
  std::filesystem::create_directory_symlink(root_.Under("elsewhere/folder"), Support() + "/Oravo");
  WorkflowID::GetFilePath(WorkflowID::kBootstrapWorkflow);
  EXPECT_TRUE(std::filesystem::is_symlink(Support() + "/Oravo"));
  EXPECT_EQ(FileMode(root_.Under("elsewhere/folder")), 0700u);
}

// Made as root, the ID's folders and file are the console user's, whose own
// runs read and replace them.
TEST_F(WorkflowIDTest, MadeAsRootTheyAreTheConsoleUsers) {
  testing_support::LocalUser nobody;
  // Needs root to hand files to another account; SKIP_OUTSIDE_CI decides between skipping and
  // failing.
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  // The console user is now nobody, so Support() and File() resolve under that account's home in
  // the root.
  testing_support::ScopedConsole console("nobody", nullptr);
  WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
  const std::pair<std::string, mode_t> made[] = {
      {Support() + "/Oravo", 0755}, {Folder(), 0755}, {File(1), 0644}};
  for (const auto& [path, mode] : made) {
    SCOPED_TRACE(path);
    struct stat info {};
    // lstat, so a link at any of these paths would be examined itself rather than its target.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(info.st_uid, nobody.uid);
    EXPECT_EQ(info.st_gid, nobody.gid);
  }
}

TEST_F(WorkflowIDTest, KindsNeverShareAValue) {
  const std::string bootstrap = WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
  const std::string installer = WorkflowID::GetOrCreate(nullptr, WorkflowID::kInstallerWorkflow);
  EXPECT_NE(bootstrap, installer);
  EXPECT_EQ(ReadFile(File(1)), bootstrap);
  EXPECT_EQ(ReadFile(File(2)), installer);
}

TEST_F(WorkflowIDTest, NothingIsCached) {
  const std::string first = WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
  EXPECT_EQ(WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow), first);
  const std::string other = "{11111111-2222-4333-8444-555555555555}";
  // Another process's write is simulated here; the next call must return it, showing the file is
  // read every time.
  WriteFile(File(1), other);
  EXPECT_EQ(WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow), other);
  std::filesystem::remove(File(1));
  // With the file removed a new ID is made, unlike both earlier values.
  const std::string fresh = WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
  EXPECT_NE(fresh, other);
  EXPECT_NE(fresh, first);
}

TEST_F(WorkflowIDTest, UnwritableFileStillGivesAnIdForThisProcess) {
  struct Case {
    const char* name;
    int kind;
    bool blockFolder;  // a plain file where the KIVO folder belongs
  };
  // Kind 7 resolves to the folder path, which cannot be opened as a file; blockFolder instead puts
  // a plain file where the KIVO folder must go.
  const Case cases[] = {
      {"kind naming the folder", 7, false},
      {"folder is a file", WorkflowID::kBootstrapWorkflow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Support());
    if (c.blockFolder) {
      std::filesystem::create_directories(Support() + "/Oravo");
      WriteFile(Folder(), "not a folder");
    }
    testing_support::RecordingLogger logger;
    const std::string first = WorkflowID::GetOrCreate(&logger, c.kind);
    const std::string second = WorkflowID::GetOrCreate(&logger, c.kind);
    EXPECT_TRUE(IsBracedUuid(first)) << first;
    // Nothing persisted, so each failing call makes its own ID and two calls differ.
    EXPECT_NE(first, second);
    const auto lines = logger.Lines();
    // One WARN line per failing call; the third call below passes no logger and must still return
    // an ID.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, kivo::WARN);
    EXPECT_EQ(lines[0].message,
              "Failed to create workflowID file at: " + WorkflowID::GetFilePath(c.kind));
    EXPECT_TRUE(IsBracedUuid(WorkflowID::GetOrCreate(nullptr, c.kind)));
  }
}

// Starts `count` processes that call GetOrCreate at once; their IDs.
std::vector<std::string> IdsFromProcessesStartingTogether(int count) {
  // gate holds every child until all are forked; results carries one ID line per child back to the
  // parent.
  int gate[2], results[2];
  if (pipe(gate) != 0 || pipe(results) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Each child drops its inherited write end, or its own copy would keep the gate from ever
      // reaching end of file.
      close(gate[1]);
      char byte;
      // Reads block until every write end of gate is closed, that is, until the parent and all
      // children have closed theirs.
      while (read(gate[0], &byte, 1) > 0) {
      }
      const std::string id =
          WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow) + "\n";
      // _exit skips the test framework's teardown in the child; status 0 only when the whole line
      // went out, and a 39-byte write to a pipe is below PIPE_BUF, so lines from different
      // children never interleave.
      _exit(write(results[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // opens the gate for all of them
  // Without closing the parent's write end the read loop below would never see end of file.
  close(results[1]);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(results[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
  close(results[0]);
  for (pid_t child : children) {
    int status = 0;
    // Reaping each child also checks that every one exited cleanly.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> ids;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) ids.push_back(line);
  return ids;
}

TEST_F(WorkflowIDTest, ProcessesStartingTogetherAgreeOnOneId) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
  };
  // Both an absent file and a too-short one must end with a single winner; five rounds per case
  // give the race several chances to show.
  const Case cases[] = {{"no file", std::nullopt}, {"short file", std::string("abc")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      std::filesystem::remove_all(Support());
      if (c.content) {
        std::filesystem::create_directories(Folder());
        WriteFile(File(1), *c.content);
      }
      const std::vector<std::string> ids = IdsFromProcessesStartingTogether(8);
      ASSERT_EQ(ids.size(), 8u);
      // All eight IDs must be one value, the same one left in the file.
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
      EXPECT_TRUE(IsBracedUuid(ids[0])) << ids[0];
      EXPECT_EQ(ReadFile(File(1)), ids[0]);
    }
  }
}

}  // namespace
