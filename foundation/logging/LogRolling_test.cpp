/*
 * Exercises how LogTargetDefault rolls DIZ.log. The tests cover the time-stamped name a rolled
 * copy gets, the level-dependent size at which registering a target rolls, and the header written
 * before the first line after a roll. They also cover the 900-second spacing of size checks, which
 * old rolled copies are pruned, when a keeplogs marker spares them, and how a failed copy, a
 * second process, links and a pipe are handled. Each test works in its own TempRoot, registers a
 * target through ScopedLogTarget or builds one directly, and reads the files back with the
 * LogFiles helpers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogSupport.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/logging/testing/LogFiles.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fieldsOf;
using testing_support::messageOf;
using testing_support::readLines;
using testing_support::ScopedLogTarget;
using testing_support::TempRoot;
using testing_support::writeFile;

// 10 MiB, the size at which an INFO or WARN log rolls; in the cases below DEBUG rolls at 20 MiB
// and TRACE at 50 MiB.
constexpr uint64_t kInfoLimit = 10485760;

// A log of `size` bytes, made of whole lines.
void writeLog(const std::string& path, uint64_t size) {
  // Resizing pads with zero bytes, so the size is exact and the first line read back is still
  // "first line".
  writeFile(path, "first line\n");
  fs::resize_file(path, size);
}

// Local date of today + days as "%Y-%m-%d".
std::string dateOffset(int days) {
  // Days count as 86400 seconds each and the sum is shown in local time, the same computation
  // getOffSetDate makes.
  const time_t when = time(nullptr) + static_cast<time_t>(days) * 86400;
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// For example rolledName(-1, "22-00-00") is "DIZ ", yesterday's date, then " 22-00-00.log"; base
// replaces the "DIZ" prefix.
std::string rolledName(int days, const std::string& clock, const std::string& base = "DIZ") {
  return base + " " + dateOffset(days) + " " + clock + ".log";
}

// Names of the rolled copies of DIZ.log in `folder`.
std::set<std::string> rolledCopies(const std::string& folder) {
  // Only regular files whose whole name has this shape count, so the blocking folders in
  // FailedCopyLeavesTheLogUnchanged are not taken for copies.
  static const std::regex shape(R"(DIZ \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.log)");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && std::regex_match(name, shape)) names.insert(name);
  }
  return names;
}

TEST(LogRollingTest, RolledNameHasTheTimeBeforeTheExtension) {
  struct Case {
    const char* path;
    const char* before;
    const char* after;
  };
  // The stamp goes before the last extension only, at the end when the name has none, and a dot in
  // a folder name, as in /logs.d, is not an extension.
  const Case cases[] = {
      {"/logs/DIZ.log", "/logs/DIZ ", ".log"},
      {"/logs/KIVO", "/logs/KIVO ", ""},
      {"/logs.d/DIZ", "/logs.d/DIZ ", ""},
      {"/logs/DIZ.old.log", "/logs/DIZ.old ", ".log"},
  };
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    ASSERT_TRUE(kivo::appendTimeStampToFile(path));
    const std::string before = c.before;
    const std::string after = c.after;
    // 19 is the length of a stamp shaped "YYYY-MM-DD HH-MM-SS".
    ASSERT_EQ(path.size(), before.size() + 19 + after.size());
    EXPECT_EQ(path.substr(0, before.size()), before);
    EXPECT_TRUE(std::regex_match(path.substr(before.size(), 19), stamp));
    EXPECT_EQ(path.substr(before.size() + 19), after);
  }
}

TEST(LogRollingTest, RegistrationRollsAFileAtItsLevelsLimit) {
  struct Case {
    const char* name;
    kivo::Log_Level level;
    uint64_t size;
    bool rolls;
  };
  // Each limit rolls at exactly its size and not one byte below; WARN shares the INFO limit.
  const Case cases[] = {
      {"info below", kivo::INFO, kInfoLimit - 1, false},
      {"info at", kivo::INFO, kInfoLimit, true},
      {"warn at", kivo::WARN, kInfoLimit, true},
      {"debug below", kivo::DEBUG, 20971519, false},
      {"debug at", kivo::DEBUG, 20971520, true},
      {"trace below", kivo::TRACE, 52428799, false},
      {"trace at", kivo::TRACE, 52428800, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string log = root.Under("DIZ.log");
    writeLog(log, c.size);
    // Registering the target is itself a size check, so the roll happens here with no line
    // written.
    ScopedLogTarget scoped("rolling-test", root.path(), c.level);
    ASSERT_TRUE(scoped.ready());
    const std::set<std::string> rolled = rolledCopies(root.path());
    ASSERT_EQ(rolled.size(), c.rolls ? 1u : 0u);
    // After a roll DIZ.log is empty: the header comes only with the next line, as the next test
    // shows.
    EXPECT_EQ(fs::file_size(log), c.rolls ? 0u : c.size);
    if (c.rolls) {
      // The rolled copy keeps every byte of the old log, starting with its first line.
      EXPECT_EQ(fs::file_size(root.Under(*rolled.begin())), c.size);
      EXPECT_EQ(readLines(root.Under(*rolled.begin())).front(), "first line");
    }
  }
}

TEST(LogRollingTest, HeaderComesFirstAfterARoll) {
  TempRoot root;
  writeLog(root.Under("DIZ.log"), kInfoLimit + 1);
  ScopedLogTarget scoped("rolling-test", root.path(), kivo::INFO);
  ASSERT_TRUE(scoped.ready());
  // Temporary loggers reach the target through the identifier alone; the first line after the roll
  // brings the header, and the second does not repeat it.
  kivo::Logger("rolling-test").info("after %s", "roll");
  kivo::Logger("rolling-test").info("next");
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), 8u);  // border, four entries, footer, two lines
  EXPECT_EQ(messageOf(lines[0]), std::string(78, '*'));
  EXPECT_EQ(messageOf(lines[1]).rfind("Bit: ", 0), 0u);
  EXPECT_EQ(messageOf(lines[5]), std::string(78, '*'));
  EXPECT_EQ(messageOf(lines[6]), "after roll");
  EXPECT_EQ(messageOf(lines[7]), "next");
}

// The size is checked again once a line comes 900 s or more after the last
// check; explicit line times stand in for the wait.
TEST(LogRollingTest, SizeIsCheckedAgainAfterNineHundredSeconds) {
  TempRoot root;
  const std::string log = root.Under("DIZ.log");
  ScopedLogTarget scoped("rolling-test", root.path(), kivo::INFO);
  ASSERT_TRUE(scoped.ready());
  const uint64_t start = static_cast<uint64_t>(time(nullptr));
  // Growing the file only after registration keeps the registration's own check from rolling;
  // start lies at or just after that check.
  fs::resize_file(log, kInfoLimit);
  kivo::LogTargetDefault& target = scoped.target();
  const auto line = [&target](uint64_t seconds, const char* text) {
    // Line times are given in milliseconds.
    target.writeLog(kivo::INFO, "", "", "", "", "", "", text, nullptr, seconds * 1000, true);
  };
  line(start + 850, "a");
  line(start + 10, "b");  // 850 s after the check: too early
  // Neither "a" nor "b" has rolled the full log, since "a" comes only 850 s after the check.
  EXPECT_TRUE(rolledCopies(root.path()).empty());
  line(start + 950, "c");
  line(start + 20, "d");  // 950 s after the check: rolls first
  ASSERT_EQ(rolledCopies(root.path()).size(), 1u);
  const std::vector<std::string> lines = readLines(log);
  // Seven lines are the six of the header plus "d", so "c" went into the rolled copy and the roll
  // came just before "d".
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(messageOf(lines[6]), "d");
  line(start + 30, "e");  // the check was moved to the time of "c"
  EXPECT_EQ(rolledCopies(root.path()).size(), 1u);
}

TEST(LogRollingTest, OnlyTheNewestRecentRolledCopiesAreKept) {
  TempRoot root;
  fs::create_directory(root.Under("old"));
  // A folder under a rolled copy's name is not a regular file and must survive the pruning; the
  // loop below skips it because it already exists.
  fs::create_directory(root.Under(rolledName(-4, "00-00-00")));
  const std::vector<std::string> today = {rolledName(0, "00-00-01"), rolledName(0, "00-00-02"),
                                          rolledName(0, "00-00-03"), rolledName(0, "00-00-04"),
                                          rolledName(0, "00-00-05")};
  // With N = 2 the test expects the two oldest of today's five copies to go, along with every
  // older-dated copy of the exact DIZ shape, leaving today's three newest.
  const std::vector<std::string> deleted = {today[0],
                                            today[1],
                                            rolledName(-1, "22-00-00"),
                                            rolledName(-1, "23-00-00"),
                                            rolledName(-3, "12-00-00"),
                                            "DIZ 2020-01-01 00-00-00.log"};
  // Near-miss names, another base, a nested folder and other files show that only the exact
  // rolled-name shape, directly in the log's folder, is ever removed.
  const std::vector<std::string> untouched = {today[2],
                                              today[3],
                                              today[4],
                                              "DIZ.log",
                                              "DIZ.trace",
                                              "DIZ.debug",
                                              "DIZ-notes.txt",
                                              "DIZ.log.bak",
                                              "DIZ 2020-01-01 00-00-00.txt",
                                              "DIZ 2020-01-01 00-00-0x.log",
                                              "DIZ  2020-01-01 00-00-00.log",
                                              "DIZX 2020-01-01 00-00-00.log",
                                              "DIZ 2020-01-01 00-00-00.log.part",
                                              rolledName(-3, "12-00-00", "ZIV"),
                                              "old/" + rolledName(-3, "12-00-00"),
                                              rolledName(-4, "00-00-00")};
  for (const auto* names : {&deleted, &untouched}) {
    for (const std::string& name : *names) {
      if (!fs::exists(root.Under(name))) writeFile(root.Under(name), "x");
    }
  }
  kivo::LogTargetDefault target("rolling-test");
  ASSERT_TRUE(target.setLogFile("DIZ.log", root.path().c_str()));

  // N = 0 removes nothing.
  target.removeLogFilesExceptLastN(0);
  for (const std::string& name : deleted) EXPECT_TRUE(fs::exists(root.Under(name))) << name;

  target.removeLogFilesExceptLastN(2);
  for (const std::string& name : deleted) EXPECT_FALSE(fs::exists(root.Under(name))) << name;
  for (const std::string& name : untouched) EXPECT_TRUE(fs::exists(root.Under(name))) << name;
}

TEST(LogRollingTest, KeepLogsMarkerKeepsOldCopiesOnlyWhenExact) {
  struct Case {
    const char* name;
    bool marker;
    std::string content;
    bool kept;
  };
  // The marker uvr.trace spares old copies only when it holds exactly "keeplogs", or that word
  // followed by a zero byte; a newline or any other content counts as no marker.
  const Case cases[] = {
      {"no marker", false, "", false},
      {"exactly keeplogs", true, "keeplogs", true},
      {"keeplogs and a zero byte", true, std::string("keeplogs\0", 9), true},
      {"keeplogs and a newline", true, "keeplogs\n", false},
      {"keeplogs and more", true, "keeplogsX", false},
      {"empty", true, "", false},
      {"other word", true, "keep", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // A copy three days old, which a roll without the marker removes.
    const std::string old = root.Under(rolledName(-3, "08-00-00"));
    writeFile(old, "old");
    if (c.marker) writeFile(root.Under("uvr.trace"), c.content);
    writeLog(root.Under("DIZ.log"), kInfoLimit);
    ScopedLogTarget scoped("rolling-test", root.path(), kivo::INFO);
    ASSERT_TRUE(scoped.ready());
    EXPECT_EQ(fs::file_size(root.Under("DIZ.log")), 0u);  // it rolled
    EXPECT_EQ(fs::exists(old), c.kept);
  }
}

TEST(LogRollingTest, FailedCopyLeavesTheLogUnchanged) {
  TempRoot root;
  const std::string log = root.Under("DIZ.log");
  writeLog(log, kInfoLimit);
  // Folders under every name the roll may pick make its copy fail.
  const time_t now = time(nullptr);
  size_t blockers = 0;
  // One folder per second, from two seconds before now to a minute after, 63 in all, covers any
  // stamp the roll can take while the test runs.
  for (time_t when = now - 2; when <= now + 60; ++when, ++blockers) {
    tm local{};
    localtime_r(&when, &local);
    char name[64];
    strftime(name, sizeof name, "DIZ %Y-%m-%d %H-%M-%S.log", &local);
    fs::create_directory(root.Under(name));
  }
  {
    ScopedLogTarget scoped("rolling-test", root.path(), kivo::INFO);
    ASSERT_TRUE(scoped.ready());
    // The copy failed, so the log is neither emptied nor replaced and keeps its full size.
    EXPECT_EQ(fs::file_size(log), kInfoLimit);
    // Logging still works and appends to the unrolled file.
    kivo::Logger("rolling-test").info("still written");
  }
  const std::vector<std::string> lines = readLines(log);
  EXPECT_EQ(lines.front(), "first line");
  EXPECT_EQ(messageOf(lines.back()), "still written");
  // Nothing half-written is left behind, and the folders stay.
  size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(root.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << name;  // a temporary copy
    if (name.rfind("DIZ ", 0) == 0 && entry.is_directory()) ++folders;
  }
  // Every blocking folder is still there after the failed rename.
  EXPECT_EQ(folders, blockers);
}

// Two processes, each with its own target on one file, write while it rolls:
// a line appended between the roll's copy and its emptying would be lost
// without the shared file lock.
TEST(LogRollingTest, TwoProcessesRollingOneFileLoseAndMixNoLine) {
  constexpr int kLinesEach = 8;
  const std::string padding(1 << 20, '.');  // 16 lines in all: one roll at 10 MiB
  TempRoot root;
  // Each line comes 1000 s after the one before, so each one checks the size.
  const uint64_t start = static_cast<uint64_t>(time(nullptr));
  // Each process registers its own identifier and target on the same folder, so only the file lock
  // keeps their rolls and appends apart.
  const auto writeLines = [&](const char* writer) {
    ScopedLogTarget scoped(std::string("rolling-") + writer, root.path(), kivo::INFO);
    if (!scoped.ready()) return false;
    for (int i = 0; i < kLinesEach; ++i) {
      const std::string message =
          "<" + std::string(writer) + "-" + std::to_string(i) + ">" + padding;
      scoped.target().writeLog(kivo::INFO, "", "", "", "", "", "", message.c_str(), nullptr,
                               (start + 1000 * (i + 1)) * 1000, true);
    }
    return true;
  };
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child leaves with _exit so that exit handlers and stdio buffers inherited from the parent
  // do not run twice; its status tells whether its target was ready.
  if (child == 0) _exit(writeLines("child") ? 0 : 1);
  EXPECT_TRUE(writeLines("parent"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::set<std::string> rolled = rolledCopies(root.path());
  ASSERT_EQ(rolled.size(), 1u);
  std::multiset<std::string> markers;
  for (const std::string& name : {*rolled.begin(), std::string("DIZ.log")}) {
    for (const std::string& line : readLines(root.Under(name))) {
      // Eleven fields per line means no line from the other process was spliced into this one.
      ASSERT_EQ(fieldsOf(line).size(), 11u) << line.substr(0, 200);
      const std::string message = messageOf(line);
      if (message.empty() || message[0] != '<') continue;  // the header after the roll
      const size_t close = message.find('>');
      ASSERT_NE(close, std::string::npos);
      // The full megabyte of dots after the marker shows that the line was neither cut nor mixed.
      EXPECT_EQ(message.size() - close - 1, padding.size()) << message.substr(0, close + 1);
      EXPECT_EQ(message.find_first_not_of('.', close + 1), std::string::npos);
      markers.insert(message.substr(1, close - 1));
    }
  }
  std::multiset<std::string> expected;
  for (const char* writer : {"child", "parent"})
    for (int i = 0; i < kLinesEach; ++i)
      expected.insert(std::string(writer) + "-" + std::to_string(i));
  // Each of the sixteen markers appears exactly once across the rolled copy and the new log, so
  // nothing was lost or written twice.
  EXPECT_EQ(markers, expected);
}

// The user swaps the log for a link between two lines (as a race would):
// the roll neither copies out nor empties what the link leads to.
TEST(LogRollingTest, RollNeverReadsOrEmptiesThroughALink) {
  TempRoot root;
  const std::string folder = root.Under("logs");
  fs::create_directory(folder);
  const std::string secret = root.Under("secret");
  // The secret file starts with "secret line" and sits at the INFO limit, so a roll through the
  // link would copy it out and empty it.
  writeLog(secret, kInfoLimit);
  writeFile(secret, "secret line\n");
  fs::resize_file(secret, kInfoLimit);
  ScopedLogTarget scoped("rolling-test", folder, kivo::INFO);
  ASSERT_TRUE(scoped.ready());
  // The swap comes after registration, so the target already holds the folder and the name when
  // the link appears.
  fs::remove(folder + "/DIZ.log");
  fs::create_symlink(secret, folder + "/DIZ.log");
  // Runs the target's roll step while DIZ.log is the link.
  scoped.target().SegmentLogFile(true);
  scoped.logger().info("written after the swap");

  EXPECT_EQ(fs::file_size(secret), kInfoLimit);
  EXPECT_EQ(readLines(secret).front(), "secret line");
  EXPECT_TRUE(rolledCopies(folder).empty());
  // A regular DIZ.log takes the link's place, and the new line lands there.
  EXPECT_FALSE(fs::is_symlink(folder + "/DIZ.log"));
  EXPECT_EQ(messageOf(readLines(folder + "/DIZ.log").back()), "written after the swap");
}

// Old rolled copies are removed in the log's own folder only: one swapped for
// a link by its owner (not root) leads the removal nowhere.
TEST(LogRollingTest, OldCopiesAreNotRemovedThroughALinkedFolder) {
  testing_support::LocalUser nobody;
  // Without root or the account nobody the test is skipped.
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  const std::string home = root.Under("home");
  fs::create_directories(home + "/logs");
  // home belongs to nobody, so its unprivileged owner could rename logs and put a link in its
  // place.
  ASSERT_EQ(chown(home.c_str(), nobody.uid, nobody.gid), 0);
  const std::string elsewhere = root.Under("elsewhere");
  const std::string old = elsewhere + "/" + rolledName(-3, "08-00-00");
  fs::create_directory(elsewhere);
  writeFile(old, "kept");
  kivo::LogTargetDefault target("rolling-test");
  ASSERT_TRUE(target.setLogFile("DIZ.log", (home + "/logs").c_str()));
  // After setLogFile, logs is moved away and replaced by a link to elsewhere, where a
  // three-day-old copy waits that pruning with N = 2 would otherwise remove.
  fs::rename(home + "/logs", home + "/logs.away");
  fs::create_directory_symlink(elsewhere, home + "/logs");
  target.removeLogFilesExceptLastN(2);
  EXPECT_TRUE(fs::exists(old));
}

// A keep marker that is a pipe, not a file, counts as absent: the roll goes
// on instead of waiting for a writer.
TEST(LogRollingTest, KeepMarkerThatIsAPipeIsNotWaitedFor) {
  TempRoot root;
  // A FIFO under the marker's name; opening it to read would block until a writer came.
  ASSERT_EQ(mkfifo(root.Under("uvr.trace").c_str(), 0600), 0);
  const std::string old = root.Under(rolledName(-3, "08-00-00"));
  writeFile(old, "old");
  writeLog(root.Under("DIZ.log"), kInfoLimit);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(10);  // a roll waiting on the pipe ends here
    ScopedLogTarget scoped("rolling-test", root.path(), kivo::INFO);
    // Exit status 0 only if registration, roll included, finished before the alarm.
    _exit(scoped.ready() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fs::file_size(root.Under("DIZ.log")), 0u);  // it rolled
  // The pipe counts as no marker, so the old copy is pruned.
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
