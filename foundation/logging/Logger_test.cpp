/*
 * Checks the process-wide preferences-store Logger by reading back the log file it writes. Each
 * test runs its body through InFreshProcess, so each body gets its own Logger instance, and the
 * suite's TempRoot exists before the log path is computed. newLines returns only the lines
 * appended since its previous call, so a test first calls it to set a baseline and then checks
 * what followed. In fieldsOf's result, index 1 is the bracketed level, 2 to 5 are the session,
 * mode, subdomain and component, and 10 is the message.
 */
#include "foundation/logging/Logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/logging/LogSupport.h"
#include "foundation/logging/testing/LogFiles.h"
#include "foundation/utils/ORVBinarySemaphore.h"
#include "testing/InFreshProcess.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::fieldsOf;
using testing_support::InFreshProcess;
using testing_support::readLines;
using testing_support::TempRoot;

// The process-wide Logger lives until exit, its log file where it was made:
// each test runs in a process of its own, with one root for it.
class LoggerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempRoot();
    std::string logs;
    // The expected file path is built from the same getTempPath call the Logger's constructor
    // makes.
    ASSERT_TRUE(kivo::getTempPath(logs));
    path_ = logs + "/Quorvane/OQV/RZApp.log";
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  // The lines written since the last call.
  static std::vector<std::string> newLines() {
    const std::vector<std::string> all = readLines(path_);
    // std::min keeps the start inside the file when it holds fewer lines than seen_: with seen_ 5
    // and three lines read, the slice starts at 3 and is empty, and seen_ drops to 3.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())),
                                   all.end());
    seen_ = all.size();
    return fresh;
  }

  static TempRoot* root_;
  static std::string path_;
  static size_t seen_;
};

TempRoot* LoggerTest::root_ = nullptr;
std::string LoggerTest::path_;
size_t LoggerTest::seen_ = 0;

TEST_F(LoggerTest, WritesNothingBeforeSetLogLevelThenWritesAtItsLevel) {
  InFreshProcess([] {
    Logger* logger = Logger::getInstance();
    ASSERT_EQ(logger, Logger::getInstance());
    // enabled_ starts all false, so these three calls return in isEnabled and nothing reaches the
    // file.
    logger->logInfo("Prefs", "before %d", 1);
    logger->logError("Prefs", "before %d", 2);
    logger->logFatal("Prefs", "before %d", 3);
    EXPECT_TRUE(newLines().empty());

    // Verbosity 4 selects kLevels[6 - 4], INFO, and the non-null subDomain makes setLogLevel write
    // two INFO lines whose session, mode and subdomain fields are all "Sub".
    logger->setLogLevel(4, "Sub", "Session");
    std::vector<std::string> lines = newLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> build = fieldsOf(lines[0]);
    EXPECT_EQ(build[1], "[INFO]");
    EXPECT_EQ(build[2], "Sub");
    EXPECT_EQ(build[3], "Sub");
    EXPECT_EQ(build[10], "Build Version - 10.0.0.254");
    EXPECT_EQ(fieldsOf(lines[1])[10], "Logging Level verbosity Set  to 4");

    // DEBUG is below INFO, so only the next two calls are written; they carry the session id just
    // set and the mode UVR.
    logger->logDebug("Prefs", "hidden");
    logger->logInfo("Prefs", "shown %s", "here");
    logger->logWarn("Prefs", "warned %d", 7);
    lines = newLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> info = fieldsOf(lines[0]);
    EXPECT_EQ(info[1], "[INFO]");
    EXPECT_EQ(info[2], "Session");
    EXPECT_EQ(info[3], "UVR");
    EXPECT_EQ(info[4], "Sub");
    EXPECT_EQ(info[5], "Prefs");
    EXPECT_EQ(info[10], "shown here");
    EXPECT_EQ(fieldsOf(lines[1])[1], "[WARN]");
    EXPECT_EQ(fieldsOf(lines[1])[10], "warned 7");
  });
}

TEST_F(LoggerTest, PercentSignsInTheMessageStayUnchanged) {
  InFreshProcess([] {
    Logger* logger = Logger::getInstance();
    // A null subDomain writes nothing here; the newLines call that follows only sets the baseline.
    logger->setLogLevel(4, nullptr, nullptr);
    newLines();
    // The text travels as an argument and is formatted once, and the result goes to the core's
    // unformatted overload, so its percent signs are never read as directives; "%%" in the format
    // itself collapses to one.
    logger->logInfo("Prefs", "%s", "100% %s %d %n");
    logger->logInfo("Prefs", "done 100%%");
    const std::vector<std::string> lines = newLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fieldsOf(lines[0])[10], "100% %s %d %n");
    EXPECT_EQ(fieldsOf(lines[1])[10], "done 100%");
  });
}

// A line below the level is dropped before it is formatted or locked: it
// returns while another holder keeps the log's file-operation flag.
TEST_F(LoggerTest, LineBelowTheLevelTakesNoLock) {
  InFreshProcess([] {
    Logger* logger = Logger::getInstance();
    logger->setLogLevel(4, nullptr, nullptr);
    newLines();
    ORVLoggingFileOperationFlag holder;
    ASSERT_TRUE(holder.createFlag());
    ASSERT_TRUE(holder.startFileOperation());
    // The calls run on another thread, so a blocked call shows up as a wait_for timeout rather
    // than hanging the test.
    std::future<void> line = std::async(std::launch::async, [logger] {
      logger->logDebug("Prefs", "hidden %d", 1);
      logger->logTrace("Prefs", "hidden %d", 2);
    });
    const bool returned = line.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The flag is released before line.wait so a call that did block can still finish.
    holder.endFileOperation();
    holder.finalizeFlag();
    line.wait();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(newLines().empty());
  });
}

// Another holder keeps the file-operation flag past its bound: the line is
// written all the same once the bound has passed, and the next without
// another wait.
TEST_F(LoggerTest, LineIsWrittenWhenTheFlagIsHeldPastItsBound) {
  InFreshProcess([] {
    Logger* logger = Logger::getInstance();
    logger->setLogLevel(4, nullptr, nullptr);
    newLines();
    ORVLoggingFileOperationFlag holder;
    ASSERT_TRUE(holder.createFlag());
    ASSERT_TRUE(holder.startFileOperation());
    // The first call is expected to wait out the flag's bound and then write without the flag; the
    // timing below expects the second call to come back within five seconds.
    logger->logInfo("Prefs", "after the bound");
    const auto start = std::chrono::steady_clock::now();
    logger->logInfo("Prefs", "at once");
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.endFileOperation();
    holder.finalizeFlag();
    EXPECT_LT(waited, std::chrono::seconds(5));
    const std::vector<std::string> lines = newLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fieldsOf(lines[0])[10], "after the bound");
    EXPECT_EQ(fieldsOf(lines[1])[10], "at once");
  });
}

// logWarn, logError and logFatal take (component, format, ...): a text
// argument is formatted into the message, never taken as kivo::Logger's
// (component, text, format, ...) form.
TEST_F(LoggerTest, TextArgumentsOfWarnErrorFatalAreFormatted) {
  InFreshProcess([] {
    Logger* logger = Logger::getInstance();
    logger->setLogLevel(4, nullptr, nullptr);
    newLines();
    logger->logWarn("Prefs", "warned %s", "here");
    logger->logError("Prefs", "failed %s %s", "at", "path");
    logger->logFatal("Prefs", "%s", "fatal here");
    const std::vector<std::string> lines = newLines();
    struct Case {
      const char* name;
      const char* level;
      const char* message;
    };
    const Case cases[] = {
        {"logWarn", "[WARN]", "warned here"},
        {"logError", "[ERROR]", "failed at path"},
        {"logFatal", "[FATAL]", "fatal here"},
    };
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      const std::vector<std::string> fields = fieldsOf(lines[i]);
      EXPECT_EQ(fields[1], c.level);
      EXPECT_EQ(fields[5], "Prefs");
      EXPECT_EQ(fields[6], "");
      EXPECT_EQ(fields[10], c.message);
    }
  });
}

TEST_F(LoggerTest, MessagesAreCutAt1022Characters) {
  InFreshProcess([] {
    Logger* logger = Logger::getInstance();
    logger->setLogLevel(4, nullptr, nullptr);
    newLines();
    // 2000 characters go into the 1024-byte message buffer of logEnabled; the expected 1022 is the
    // length the header promises.
    logger->logInfo("Prefs", "%s", std::string(2000, 'x').c_str());
    const std::vector<std::string> lines = newLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(fieldsOf(lines[0])[10], std::string(1022, 'x'));
  });
}

TEST_F(LoggerTest, VerbositySixEnablesTraceAndOtherValuesKeepTheLevel) {
  InFreshProcess([] {
    Logger* logger = Logger::getInstance();
    // Verbosity 6 selects kLevels[0], TRACE, and sets every enabled_ flag.
    logger->setLogLevel(6, nullptr, nullptr);
    newLines();
    logger->logTrace("Prefs", "traced");
    logger->setLogLevel(9, nullptr, nullptr);  // not a verbosity: the level stays TRACE
    logger->logDebug("Prefs", "debugged");
    // Verbosity 1 selects kLevels[5], FATAL, on the target, but enabled_ flags never clear, so
    // TRACE and ERROR still pass isEnabled and are dropped by the target.
    logger->setLogLevel(1, nullptr, nullptr);  // FATAL: the target drops the rest
    logger->logTrace("Prefs", "dropped");
    logger->logError("Prefs", "dropped");
    logger->logFatal("Prefs", "fatal");
    const std::vector<std::string> lines = newLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(fieldsOf(lines[0])[10], "traced");
    EXPECT_EQ(fieldsOf(lines[1])[10], "debugged");
    EXPECT_EQ(fieldsOf(lines[2])[1], "[FATAL]");
  });
}

}  // namespace
