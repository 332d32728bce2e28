#include "foundation/logging/LogTargetDefault.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogSupport.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/logging/testing/LogFiles.h"
#include "foundation/utils/BinaryLock.h"
#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LocalizationUtils.h"
#include "foundation/utils/PropertyList.h"
#include "testing/FullVolume.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fieldsOf;
using testing_support::messageOf;
using testing_support::readLines;
using testing_support::ScopedLogTarget;
using testing_support::TempRoot;
using testing_support::writeFile;

kivo::LoggingCore* core() { return kivo::LoggingCore::getInstance(); }

// The console user's log folder of the current root, where the markers live.
std::string markerFolder() {
  std::string folder;
  EXPECT_TRUE(kivo::getTempPath(folder));
  return folder;
}

void writeAt(kivo::LogTargetDefault& target, kivo::Log_Level level, uint64_t timeMs,
             const char* format, ...) {
  va_list args;
  va_start(args, format);
  target.writeLog(level, "S", "M", "D", "C", "t1", "t2", format, &args, timeMs, true);
  va_end(args);
}

std::string localTimeText(time_t seconds) {
  tm local{};
  localtime_r(&seconds, &local);
  char text[128];
  strftime(text, sizeof text, "%x %X", &local);
  return text;
}

TEST(LogTargetDefaultTest, LineHoldsEveryFieldInOrder) {
  TempRoot root;
  ScopedLogTarget scoped("target-line", root.path());
  ASSERT_TRUE(scoped.ready());
  writeAt(scoped.target(), kivo::INFO, 1700000000007ULL, "hello %d", 42);

  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected =
      localTimeText(1700000000) + ":007 | [INFO] | S | M | D | C | t1 | t2 | " +
      std::to_string(syscall(SYS_gettid)) + " | " + std::to_string(geteuid()) + " | hello 42";
  EXPECT_EQ(lines[0], expected);
}

TEST(LogTargetDefaultTest, TimeIsThatOfEachLine) {
  struct Case {
    const char* name;
    uint64_t timeMs;
    std::string expected;
  };
  const Case cases[] = {
      {"first", 1700000000007ULL, localTimeText(1700000000) + ":007"},
      {"same second", 1700000000999ULL, localTimeText(1700000000) + ":999"},
      {"next second", 1700000001000ULL, localTimeText(1700000001) + ":000"},
      {"a day back", 1699913600042ULL, localTimeText(1699913600) + ":042"},
      {"back to the first", 1700000000120ULL, localTimeText(1700000000) + ":120"},
  };
  TempRoot root;
  ScopedLogTarget scoped("target-line-time", root.path());
  ASSERT_TRUE(scoped.ready());
  for (const Case& c : cases) writeAt(scoped.target(), kivo::INFO, c.timeMs, "%s", c.name);
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fieldsOf(lines[i])[0], cases[i].expected);
  }
}

TEST(LogTargetDefaultTest, LevelNames) {
  struct Case {
    int level;
    const char* name;
  };
  const Case cases[] = {{10, "[TRACE]"}, {20, "[DEBUG]"}, {30, "[INFO]"},
                        {40, "[WARN]"},  {50, "[ERROR]"}, {60, "[FATAL]"},
                        {70, "[NONE]"},  {35, "[ALL]"},   {80, "[ALL]"}};
  TempRoot root;
  ScopedLogTarget scoped("target-level-names", root.path(), kivo::TRACE);
  ASSERT_TRUE(scoped.ready());
  for (const Case& c : cases) {
    writeAt(scoped.target(), static_cast<kivo::Log_Level>(c.level), 0, "x");
  }
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].level);
    EXPECT_EQ(fieldsOf(lines[i])[1], cases[i].name);
  }
}

TEST(LogTargetDefaultTest, ThreadIdIsEmptyUpToOSVersion10_5) {
  struct Case {
    const char* version;
    bool threadId;
  };
  const Case cases[] = {{"10.5.8", false}, {"10.4", false}, {"10.6", true}, {"10.15.7", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempRoot root;
    writeFile(root.Under(".platform-facts.json"),
              std::string("{\"osVersion\": \"") + c.version + "\"}");
    ScopedLogTarget scoped("target-thread-id", root.path());
    ASSERT_TRUE(scoped.ready());
    scoped.logger().info("m");
    const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> fields = fieldsOf(lines[0]);
    ASSERT_EQ(fields.size(), 11u);
    EXPECT_EQ(fields[8], c.threadId ? std::to_string(syscall(SYS_gettid)) : "");
    EXPECT_EQ(fields[9], std::to_string(geteuid()));
    EXPECT_EQ(fields[10], "m");
  }
}

// Each line names the thread that wrote it: another thread, and the one
// thread of a child forked after the parent has written.
TEST(LogTargetDefaultTest, ThreadIdIsTheWritersOwn) {
  TempRoot root;
  ScopedLogTarget scoped("target-writer-thread", root.path());
  ASSERT_TRUE(scoped.ready());
  kivo::Logger logger = scoped.logger();
  const auto writeOwnId = [&logger] { logger.info("%ld", static_cast<long>(syscall(SYS_gettid))); };
  writeOwnId();
  std::thread other(writeOwnId);
  other.join();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    writeOwnId();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  writeOwnId();

  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), 4u);
  std::set<std::string> ids;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> fields = fieldsOf(line);
    ASSERT_EQ(fields.size(), 11u);
    EXPECT_EQ(fields[8], fields[10]);
    ids.insert(fields[8]);
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST(LogTargetDefaultTest, MarkerFilesRaiseTheLevel) {
  struct Case {
    const char* name;
    std::vector<std::string> markers;
    kivo::Log_Level given;
    bool levelBeforeFile;
    kivo::Log_Level expected;
  };
  const Case cases[] = {
      {"no marker", {}, kivo::INFO, false, kivo::INFO},
      {"own trace", {"DIZ.trace"}, kivo::WARN, false, kivo::TRACE},
      {"own debug", {"DIZ.debug"}, kivo::INFO, false, kivo::DEBUG},
      {"own debug keeps trace", {"DIZ.debug"}, kivo::TRACE, false, kivo::TRACE},
      {"own debug wins over uvr.trace", {"DIZ.debug", "uvr.trace"}, kivo::INFO, false, kivo::DEBUG},
      {"uvr.trace", {"uvr.trace"}, kivo::ERROR, false, kivo::TRACE},
      {"uvr.debug", {"uvr.debug"}, kivo::INFO, false, kivo::DEBUG},
      {"uvr.debug keeps trace", {"uvr.debug"}, kivo::TRACE, false, kivo::TRACE},
      {"another log's marker", {"ZIV.trace"}, kivo::INFO, false, kivo::INFO},
      {"level before file: own marker unseen", {"DIZ.trace"}, kivo::INFO, true, kivo::INFO},
      {"level before file: KIVO marker", {"KIVO.trace"}, kivo::INFO, true, kivo::TRACE},
      {"KIVO marker once the file is set", {"KIVO.debug"}, kivo::INFO, false, kivo::INFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    for (const std::string& marker : c.markers) writeFile(markerFolder() + "/" + marker, "");
    kivo::LogTargetDefault target("target-markers");
    if (c.levelBeforeFile) target.setLogLevel(c.given);
    ASSERT_TRUE(target.setLogFile("DIZ.log", root.path().c_str()));
    if (!c.levelBeforeFile) target.setLogLevel(c.given);
    EXPECT_EQ(target.getLogLevel(), c.expected);
  }
}

TEST(LogTargetDefaultTest, DebugLineIsWrittenOnlyWithADebugMarker) {
  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "with DIZ.debug" : "without marker");
    TempRoot root;
    if (marker) writeFile(markerFolder() + "/DIZ.debug", "");
    ScopedLogTarget scoped("target-debug-marker", root.path());
    ASSERT_TRUE(scoped.ready());
    scoped.logger().debug("detail");
    scoped.logger().info("summary");
    const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
    ASSERT_EQ(lines.size(), marker ? 2u : 1u);
    EXPECT_EQ(fieldsOf(lines.back())[10], "summary");
    if (marker) {
      EXPECT_EQ(fieldsOf(lines[0])[1], "[DEBUG]");
    }
  }
}

TEST(LogTargetDefaultTest, AccessTokenReplacesTheMessageAtWarn) {
  struct Case {
    const char* name;
    const char* message;
    bool skipped;
  };
  const Case cases[] = {
      {"token", "Authorization: Bearer eyJhbGciOi.eyJzdWIiOi.c2ln", true},
      {"two parts apart", "a eyJ then later x.eyJ", true},
      {"one part only", "payload eyJhbGciOi", false},
      {"dot part before the first", ".eyJ", false},
  };
  TempRoot root;
  ScopedLogTarget scoped("target-token", root.path(), kivo::DEBUG);
  ASSERT_TRUE(scoped.ready());
  for (const Case& c : cases) scoped.logger().debug("%s", c.message);
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<std::string> fields = fieldsOf(lines[i]);
    EXPECT_EQ(fields[1], cases[i].skipped ? "[WARN]" : "[DEBUG]");
    EXPECT_EQ(fields[10],
              cases[i].skipped ? "Found access/device token. Log skipped." : cases[i].message);
  }
}

TEST(LogTargetDefaultTest, SecretElementsAreMasked) {
  struct Case {
    const char* name;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"password", "<password>s3cret</password>", "<password>****</password>"},
      {"any letter case", "<PassWord>s3cret</PASSWORD>", "<PassWord>****</PASSWORD>"},
      {"empty element stays", "<password></password>", "<password></password>"},
      {"second element masked too", "<password>a</password><password>b</password>",
       "<password>****</password><password>****</password>"},
      {"empty then filled", "<Password></Password>x<PASSWORD>b</PASSWORD>",
       "<Password></Password>x<PASSWORD>****</PASSWORD>"},
      {"every name",
       "<proxyusername>1</proxyusername><proxy-user>2</proxy-user><proxyuser>3</proxyuser>"
       "<user>4</user><username>5</username><proxy-password>6</proxy-password>"
       "<proxypassword>7</proxypassword>",
       "<proxyusername>****</proxyusername><proxy-user>****</proxy-user>"
       "<proxyuser>****</proxyuser><user>****</user><username>****</username>"
       "<proxy-password>****</proxy-password><proxypassword>****</proxypassword>"},
      {"closing before opening", "</password>x<password>", "</password>x<password>"},
      {"no closing tag", "<password>open", "<password>open"},
      {"other tag", "<passwords>x</passwords><host>h</host>",
       "<passwords>x</passwords><host>h</host>"},
      {"text around", "a <user>bob</user> b <user>eve</user> c",
       "a <user>****</user> b <user>****</user> c"},
  };
  // The target takes the log folders of the root it finds.
  TempRoot root;
  kivo::LogTargetDefault target("target-mask");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    target.hideDataOfXMLTag(c.message, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(LogTargetDefaultTest, MaskingAppliesToTheMessageOnly) {
  TempRoot root;
  ScopedLogTarget scoped("target-mask-line", root.path());
  ASSERT_TRUE(scoped.ready());
  kivo::Logger logger("target-mask-line", "<user>s</user>", "M", "D", "C");
  logger.info("<USER>bob</USER> <password>pw</password>");
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string> fields = fieldsOf(lines[0]);
  EXPECT_EQ(fields[2], "<user>s</user>");
  EXPECT_EQ(fields[10], "<USER>****</USER> <password>****</password>");
}

TEST(LogTargetDefaultTest, PreformattedMessageIsWrittenUnchanged) {
  TempRoot root;
  ScopedLogTarget scoped("target-unchanged", root.path());
  ASSERT_TRUE(scoped.ready());
  core()->log("target-unchanged", kivo::INFO, "S", "M", "D", "C", "", "", "50% %s %n done", 0);
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fieldsOf(lines[0])[10], "50% %s %n done");
}

TEST(LogTargetDefaultTest, LongMessagesAreCutCleanly) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  std::string accented = "a";
  for (int i = 0; i < 3000; ++i) accented += "\xC3\xA9";  // 'e' with acute, two bytes
  const Case cases[] = {
      {"ascii", std::string(5000, 'x'), std::string(4094, 'x')},
      {"exactly the limit", std::string(4094, 'y'), std::string(4094, 'y')},
      // 4094 bytes would end inside a character: the cut falls before it.
      {"utf-8", accented, accented.substr(0, 4093)},
  };
  TempRoot root;
  ScopedLogTarget scoped("target-long", root.path());
  ASSERT_TRUE(scoped.ready());
  for (const Case& c : cases) scoped.logger().info("%s", c.message.c_str());
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fieldsOf(lines[i])[10], cases[i].expected);
  }
}

TEST(LogTargetDefaultTest, OwnHeaderListsTheSystemInKeyOrder) {
  TempRoot root;
  ScopedLogTarget scoped("target-header", root.path());
  ASSERT_TRUE(scoped.ready());
  scoped.target().logHeader(kivo::INFO, "S", "M", "D", "C", nullptr, true);

  std::string locale;
  KIVOUtils::LocalizationUtils::GetOSLocale(locale);
  const std::string border(78, '*');
  const std::vector<std::string> expected = {
      border, "Bit: 64", "OS Locale: " + locale, "OS Name: Mac OS 10.15.7", "OS Version: 10.15.7",
      border};
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = fieldsOf(lines[i]);
    EXPECT_EQ(fields[1], "[INFO]");
    EXPECT_EQ(fields[6] + fields[7], "");
    EXPECT_EQ(fields[10], expected[i]);
  }
}

TEST(LogTargetDefaultTest, OwnHeaderShowsTheDesktopAppVersionWhenThereIsOne) {
  struct Case {
    const char* name;
    const char* identifier;
    bool makeApp;
    const char* version;  // nullptr: no version key
    bool expectEntry;
  };
  const Case cases[] = {
      {"version", "target-header-oqv", true, "6.2.0.187", true},
      {"no version", "target-header-oqv-none", true, nullptr, false},
      {"no app", "target-header-oqv-missing", false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    std::string utilities;
    ASSERT_TRUE(KIVOUtils::FileUtils::GetDirectoryPath(
        KIVOUtils::FileUtils::QUORVANE_UTILITIES_FOLDER, utilities));
    if (c.makeApp) {
      const std::string contents = utilities + "OQV/Quorvane.app/Contents";
      fs::create_directories(contents);
      Json::Value info(Json::objectValue);
      info["CFBundleName"] = "Quorvane";
      if (c.version != nullptr) info["CFBundleShortVersionString"] = c.version;
      writeFile(contents + "/Info.plist", KIVOUtils::PropertyList::Write(info));
    }
    ScopedLogTarget scoped(c.identifier, root.path());
    ASSERT_TRUE(scoped.ready());
    scoped.target().logHeader(kivo::INFO, "S", "M", "D", "C", nullptr, true);

    std::vector<std::string> messages;
    for (const std::string& line : readLines(root.Under("DIZ.log"))) {
      messages.push_back(fieldsOf(line)[10]);
    }
    ASSERT_EQ(messages.size(), c.expectEntry ? 7u : 6u);
    EXPECT_EQ(messages[1], "Bit: 64");
    if (c.expectEntry) {
      EXPECT_EQ(messages[2], std::string("OQV Version: ") + c.version);
    }
    EXPECT_EQ(messages[c.expectEntry ? 3 : 2].rfind("OS Locale: ", 0), 0u);
  }
}

TEST(LogTargetDefaultTest, GivenHeadersAreWrittenOrMerged) {
  TempRoot root;
  ScopedLogTarget scoped("target-header-merge", root.path());
  ASSERT_TRUE(scoped.ready());
  kivo::stLogHeader asGiven;
  asGiven.entries = {{"B: ", "2"}, {"A: ", "1"}};
  asGiven.footer = "--";
  scoped.target().logHeader(kivo::INFO, "S", "M", "D", "C", &asGiven, true);

  kivo::stLogHeader merged;
  merged.number = 1;
  merged.border = "==";
  merged.entries = {{"OS Name: ", "Other"}, {"App: ", "x"}};
  scoped.target().logHeader(kivo::INFO, "S", "M", "D", "C", &merged, true);

  std::vector<std::string> messages;
  for (const std::string& line : readLines(root.Under("DIZ.log"))) {
    messages.push_back(fieldsOf(line)[10]);
  }
  std::string locale;
  KIVOUtils::LocalizationUtils::GetOSLocale(locale);
  const std::vector<std::string> expected = {"A: 1",
                                             "B: 2",
                                             "--",
                                             "==",
                                             "App: x",
                                             "Bit: 64",
                                             "OS Locale: " + locale,
                                             "OS Name: Other",
                                             "OS Version: 10.15.7",
                                             std::string(78, '*')};
  EXPECT_EQ(messages, expected);
}

TEST(LogTargetDefaultTest, SetLogFileAcceptsOnlyPlainFileNames) {
  struct Case {
    const char* name;
    const char* fileName;
    bool accepted;
    const char* fileOnDisk;
  };
  const Case cases[] = {
      {"plain", "DIZ.log", true, "DIZ.log"},
      {"null keeps the name", nullptr, true, "KIVO.log"},
      {"empty keeps the name", "", true, "KIVO.log"},
      {"path", "sub/DIZ.log", false, nullptr},
      {"parent", "..", false, nullptr},
      {"dot", ".", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    kivo::LogTargetDefault target("target-file-name");
    EXPECT_EQ(target.setLogFile(c.fileName, root.path().c_str()), c.accepted);
    const bool registered = core()->registerTarget(&target);
    EXPECT_EQ(registered, c.accepted);
    if (registered) core()->unregisterTarget(&target);
    if (c.fileOnDisk != nullptr) {
      EXPECT_TRUE(fs::is_regular_file(root.Under(c.fileOnDisk)));
    }
  }
}

// The default folder and a new log are the console user's, whose own runs
// write them too; no other user may.
TEST(LogTargetDefaultTest, DefaultFolderIsQuorvaneOQVInTheUserLogs) {
  TempRoot root;
  kivo::LogTargetDefault target("target-default-folder");
  ASSERT_TRUE(target.setLogFile("DIZ.log", nullptr));
  const std::string quorvane = markerFolder() + "/Quorvane";
  const std::string path = quorvane + "/OQV/DIZ.log";
  EXPECT_EQ(target.getLogFilePath(), path);
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  const bool consoleUser = KIVOUtils::ConsoleUser::Get(name, uid, gid);
  const std::pair<std::string, mode_t> made[] = {
      {quorvane, 0755}, {quorvane + "/OQV", 0755}, {path, 0644}};
  for (const auto& [item, mode] : made) {
    SCOPED_TRACE(item);
    struct stat info {};
    ASSERT_EQ(stat(item.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    if (consoleUser) {
      EXPECT_EQ(info.st_uid, uid);
      EXPECT_EQ(info.st_gid, gid);
    }
  }
}

// Run as root in someone's folder, the log and its rolled copies are that
// someone's, and writable by them alone.
TEST(LogTargetDefaultTest, NewLogAndRolledCopiesBelongToTheFoldersOwner) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  const std::string folder = root.Under("theirs");
  fs::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), nobody.uid, nobody.gid), 0);
  {
    ScopedLogTarget scoped("target-owner", folder);
    ASSERT_TRUE(scoped.ready());
    scoped.logger().info("first");
    fs::resize_file(folder + "/DIZ.log", 10485760);
    ASSERT_TRUE(scoped.target().SegmentLogFile(true));
  }
  const std::vector<std::string> names = testing_support::FolderNames(folder);
  ASSERT_EQ(names.size(), 2u);  // the log and one rolled copy
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    struct stat info {};
    ASSERT_EQ(lstat((folder + "/" + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, nobody.uid);
    EXPECT_EQ(info.st_gid, nobody.gid);
  }
}

TEST(LogTargetDefaultTest, SymbolicLinksAreNotFollowed) {
  TempRoot root;
  fs::create_directory(root.Under("real"));
  fs::create_directory_symlink(root.Under("real"), root.Under("linked"));
  kivo::LogTargetDefault throughLink("target-links");
  EXPECT_FALSE(throughLink.setLogFile("DIZ.log", root.Under("linked").c_str()));
  EXPECT_FALSE(core()->registerTarget(&throughLink));
  EXPECT_FALSE(fs::exists(root.Under("real/DIZ.log")));

  writeFile(root.Under("elsewhere.txt"), "keep\n");
  fs::create_symlink(root.Under("elsewhere.txt"), root.Under("DIZ.log"));
  {
    ScopedLogTarget scoped("target-links", root.path());
    ASSERT_TRUE(scoped.ready());
    scoped.logger().info("line");
  }
  EXPECT_FALSE(fs::is_symlink(root.Under("DIZ.log")));
  EXPECT_EQ(readLines(root.Under("DIZ.log")).size(), 1u);
  EXPECT_EQ(readLines(root.Under("elsewhere.txt")), std::vector<std::string>{"keep"});
}

TEST(LogTargetDefaultTest, UnregisteredTargetDropsLockedLines) {
  TempRoot root;
  kivo::LogTargetDefault target("target-unregistered");
  ASSERT_TRUE(target.setLogFile("DIZ.log", root.path().c_str()));
  writeAt(target, kivo::FATAL, 0, "dropped");
  EXPECT_EQ(fs::file_size(root.Under("DIZ.log")), 0u);
}

// Two processes append to one file at once: every line arrives whole, once.
TEST(LogTargetDefaultTest, TwoProcessesWritingOneFileLoseAndMixNoLine) {
  constexpr int kLinesEach = 2000;
  TempRoot root;
  ScopedLogTarget scoped("target-two-processes", root.path());
  ASSERT_TRUE(scoped.ready());
  const std::string padding(300, '.');
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    kivo::Logger logger = scoped.logger();
    for (int i = 0; i < kLinesEach; ++i) logger.info("<child-%d>%s", i, padding.c_str());
    _exit(0);
  }
  kivo::Logger logger = scoped.logger();
  for (int i = 0; i < kLinesEach; ++i) logger.info("<parent-%d>%s", i, padding.c_str());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::regex whole(R"(.* \| \[INFO\] \| S \| M \| D \| C \|  \|  \| \d+ \| \d+ \| )"
                         R"(<((?:child|parent)-\d+)>\.{300})");
  std::set<std::string> markers;
  const std::vector<std::string> lines = readLines(root.Under("DIZ.log"));
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    EXPECT_TRUE(markers.insert(match[1]).second) << "twice: " << match[1];
  }
  EXPECT_EQ(lines.size(), 2u * kLinesEach);
  EXPECT_EQ(markers.size(), 2u * kLinesEach);
}

// The file lock's set is a stranger's, which the user's own run may neither
// use nor remove: its lines are still written, whole, from every thread, and
// the file (at its limit) does not roll.
TEST(LogTargetDefaultTest, LinesAreWrittenWhenTheFileLockCannotBeHad) {
  testing_support::LocalUser user;
  testing_support::LocalUser stranger;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user) ||
      !testing_support::FindLocalUser("daemon", stranger))
    SKIP_OUTSIDE_CI() << "needs root and the accounts nobody and daemon";
  constexpr uint64_t kInfoLimit = 10485760;
  TempRoot root;
  chmod(root.path().c_str(), 0755);
  const std::string folder = root.Under("logs");
  const std::string log = folder + "/DIZ.log";
  fs::create_directory(folder);
  writeFile(log, "first line\n");
  fs::resize_file(log, kInfoLimit - 1);
  std::ofstream(log, std::ios::app) << '\n';
  for (const std::string& path : {folder, log})
    ASSERT_EQ(chown(path.c_str(), user.uid, user.gid), 0);
  const key_t key = ftok(log.c_str(), 11);
  ASSERT_EQ(testing_support::RunAs(stranger,
                                   [key] {
                                     const int setId = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
                                     sembuf held{1, 0, 0};  // initialised, and left at 0
                                     return setId != -1 && semop(setId, &held, 1) == 0 ? 0 : 1;
                                   }),
            0);

  constexpr int kThreads = 4;
  constexpr int kLinesEach = 50;
  EXPECT_EQ(testing_support::RunAs(user,
                                   [&folder] {
                                     ScopedLogTarget scoped("target-unlocked", folder);
                                     if (!scoped.ready()) return 1;
                                     std::vector<std::thread> threads;
                                     for (int t = 0; t < kThreads; ++t) {
                                       threads.emplace_back([&scoped, t] {
                                         kivo::Logger logger = scoped.logger();
                                         for (int i = 0; i < kLinesEach; ++i)
                                           logger.info("<unlocked-%d-%d>", t, i);
                                       });
                                     }
                                     for (std::thread& thread : threads) thread.join();
                                     return 0;
                                   }),
            0);
  semctl(semget(key, 0, 0), 0, IPC_RMID);

  const std::regex whole(R"(.* \| \[INFO\] \| S \| M \| D \| C \|  \|  \| \d+ \| \d+ \| )"
                         R"(<unlocked-\d+-\d+>)");
  const std::vector<std::string> lines = readLines(log);
  ASSERT_EQ(lines.size(), 2u + kThreads * kLinesEach) << "the file was not rolled";
  EXPECT_EQ(lines[0], "first line");
  std::set<std::string> seen;
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
    seen.insert(messageOf(lines[i]));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

// Another process keeps the file lock past the bound: the line waiting for
// it is written once the bound has passed, the next one without another
// wait, and lines take the lock again once it is free. No line is lost.
TEST(LogTargetDefaultTest, LinesOutwaitingTheBoundAreWrittenWithoutTheLock) {
  TempRoot root;
  ScopedLogTarget scoped("target-stuck-holder", root.path());
  ASSERT_TRUE(scoped.ready());
  const std::string log = root.Under("DIZ.log");
  int holding[2];
  int quit[2];
  ASSERT_EQ(pipe(holding), 0);
  ASSERT_EQ(pipe(quit), 0);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    kivo::BinaryLock lock;
    char byte = lock.create(log, 11) && lock.wait(std::chrono::seconds(60)) ? 'y' : 'n';
    if (write(holding[1], &byte, 1) != 1 || read(quit[0], &byte, 1) != 1) _exit(1);
    _exit(lock.release() && lock.finalize() ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(holding[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  kivo::Logger logger = scoped.logger();
  logger.info("written after the bound");
  const auto start = std::chrono::steady_clock::now();
  logger.info("written at once");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_EQ(write(quit[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  logger.info("written again");

  const std::vector<std::string> lines = readLines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(messageOf(lines[0]), "written after the bound");
  EXPECT_EQ(messageOf(lines[1]), "written at once");
  EXPECT_EQ(messageOf(lines[2]), "written again");
  for (int fd : {holding[0], holding[1], quit[0], quit[1]}) close(fd);
}

// A full disk cuts a line short. Holding the file lock, the target cuts off
// the part that reached the file, which then ends on a whole line; without
// the lock that part stays, and the next line starts on a line of its own.
// Either way nothing is glued onto it: not the same run's next line once
// there is room again, nor the next run's first.
TEST(LogTargetDefaultTest, ALineAFullDiskCutsShortHasNothingGluedOntoIt) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to mount a volume of its own";
  struct Case {
    const char* name;
    bool sameRun;   // room comes back while the first run writes; else once it ended
    bool lockless;  // the file lock's set is one the runs must not use
  };
  const Case cases[] = {
      {"the next run's first line", false, false},
      {"the same run's next line", true, false},
      {"without the file lock, the next run's first line", false, true},
      {"without the file lock, the same run's next line", true, true},
  };
  constexpr int kLines = 20;  // more than one page holds
  const std::string padding(300, 'p');
  const std::regex firstRun(R"([^|]* \| \[INFO\] \| S \| M \| D \| C \| t1 \| t2 \| \d+ \| \d+ \| )"
                            R"(first run \d\d p{300})");
  const std::regex roomAgain(
      R"([^|]* \| \[INFO\] \| S \| M \| D \| C \| t1 \| t2 \| \d+ \| \d+ \| )"
      R"(room again)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string volume = root.Under("volume");
    const std::string kept = root.Under("DIZ.log");  // the log, copied off the volume
    fs::create_directory(volume);
    const int result = testing_support::RunWithFullVolume(volume, [&] {
      const std::string log = volume + "/DIZ.log";
      const std::string filler = volume + "/filler";
      writeFile(log, "");  // the key of its lock needs it
      // Room for one page: the line that crosses its end is cut short.
      if (truncate(filler.c_str(), static_cast<off_t>(fs::file_size(filler)) - 4096) != 0) return 1;
      // Others may alter it: a set no run uses.
      const int unusable = c.lockless ? semget(ftok(log.c_str(), 11), 2, IPC_CREAT | 0666) : -1;
      if (c.lockless && unusable == -1) return 2;
      {
        ScopedLogTarget first("target-full-disk", volume);
        if (!first.ready()) return 3;
        for (int i = 0; i < kLines; ++i)
          writeAt(first.target(), kivo::INFO, 0, "first run %02d %s", i, padding.c_str());
        if (c.sameRun) {
          fs::remove(filler);
          writeAt(first.target(), kivo::INFO, 0, "room again");
        }
      }
      if (!c.sameRun) {
        fs::remove(filler);
        ScopedLogTarget next("target-full-disk-next", volume);
        if (!next.ready()) return 4;
        writeAt(next.target(), kivo::INFO, 0, "room again");
      }
      if (unusable != -1) semctl(unusable, 0, IPC_RMID);
      std::error_code error;
      fs::copy_file(log, kept, error);
      return error ? 5 : 0;
    });
    if (result == testing_support::kNoFullVolume)
      SKIP_OUTSIDE_CI() << "cannot mount a small volume (tmpfs) in a mount namespace of its own";
    ASSERT_EQ(result, 0);

    std::ifstream in(kept, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n') << "the file ends on a whole line";
    const std::vector<std::string> lines = readLines(kept);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines.back(), roomAgain)) << lines.back();
    size_t whole = 0;
    size_t cut = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (std::regex_match(lines[i], firstRun)) {
        ++whole;
      } else {
        ++cut;
        EXPECT_TRUE(c.lockless) << "a line cut short stayed: " << lines[i];
        EXPECT_LT(lines[i].size(), lines[0].size()) << "not just the start of a line: " << lines[i];
      }
    }
    EXPECT_EQ(cut, c.lockless ? 1u : 0u)
        << "the piece a full disk left stays only without the lock";
    EXPECT_GT(whole, 0u);
    EXPECT_LT(whole, static_cast<size_t>(kLines)) << "the disk never filled";
  }
}

}  // namespace
