/*
 * Tests the process-wide log functions against a real logger writing DIZ.log under a temporary
 * root. Each test installs a file target, attaches a stack logger, logs, detaches and then parses
 * the file. Detaching before the logger goes out of scope is required, because the attached
 * pointer is shared process-wide and later calls would otherwise reach a destroyed object. Attach
 * decides which messages land at all; the target's level decides which of those are written.
 */
#include "installer/ApplicationLog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"
#include "installer/testing/DizLog.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::TempRoot;

TEST(LogMessageFn, DropsMessagesWhileNoLoggerIsAttached) {
  TempRoot root;
  testing_support::ScopedLogTarget target("ApplicationLogTest", root.path());
  ASSERT_TRUE(target.ready());
  kivo::Logger logger("ApplicationLogTest", "", "Setup", "Setup", "ApplicationContext");

  // Still answers 0 while nothing is attached, but writes nothing.
  EXPECT_EQ(LogMessageFn(30, "RARU", "Main", "", "", "before %d", 1), 0);
  ApplicationLog::Attach(&logger);
  LogMessageFn(30, "RARU", "Main", "", "InitError", "while %s", "attached");
  // Below the target's level, so it is filtered even though a logger is attached.
  LogMessageFn(20, "RARU", "Main", "", "", "below the level");
  ApplicationLog::Detach();
  EXPECT_EQ(LogMessageFn(30, "RARU", "Main", "", "", "after"), 0);

  const auto lines = testing_support::ReadDizLog(root.path() + "/DIZ.log");
  // Of the four calls, only the attached one at a passing level reaches the file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "while attached");
  EXPECT_EQ(lines[0].mode, "Setup");
  EXPECT_EQ(lines[0].subDomain, "RARU");
  EXPECT_EQ(lines[0].component, "Main");
  EXPECT_EQ(lines[0].errorTag, "InitError");
}

// Each line must carry the component and error tag of the call that wrote it,
// however the calls of several threads interleave.
TEST(LogMessageFn, EveryLineKeepsItsCallersTagsUnderConcurrentCalls) {
  // 8 threads each write 200 lines, 1600 in all. Every message starts with its thread index, so a
  // line stamped with another call's component or tag shows up as a mismatch.
  TempRoot root;
  testing_support::ScopedLogTarget target("ApplicationLogTest", root.path());
  ASSERT_TRUE(target.ready());
  kivo::Logger logger("ApplicationLogTest", "", "Admin", "Setup", "ApplicationContext");
  ApplicationLog::Attach(&logger);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string component = "Component" + std::to_string(t);
      const std::string tag = "Tag" + std::to_string(t);
      for (int i = 0; i < kLines; ++i)
        LogMessageFn(30, "RARU", component.c_str(), "", tag.c_str(), "%d %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ApplicationLog::Detach();

  const auto lines = testing_support::ReadDizLog(root.path() + "/DIZ.log");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    const std::string thread = line.message.substr(0, line.message.find(' '));
    ASSERT_EQ(line.component, "Component" + thread) << line.message;
    ASSERT_EQ(line.errorTag, "Tag" + thread) << line.message;
  }
}

// The compatibility check logs through the same logger straight from its own
// thread while LogMessageFn retags it: neither may tear the other's texts.
// Components of different lengths make every retag reallocate.
TEST(LogMessageFn, DirectLoggerCallsBesideItKeepTheirOwnTags) {
  TempRoot root;
  testing_support::ScopedLogTarget target("ApplicationLogTest", root.path());
  ASSERT_TRUE(target.ready());
  kivo::Logger logger("ApplicationLogTest", "", "Admin", "Setup", "ApplicationContext");
  ApplicationLog::Attach(&logger);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  // The lengths differ by thread: t=0 gives 9+20=29 characters, t=3 gives 9+47=56, so setting the
  // component must reallocate its text.
  const auto component = [](int t) { return "Component" + std::string(20 + 9 * t, 'a' + t); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &component] {
      const std::string own = component(t);
      const std::string tag = "Tag" + std::to_string(t);
      for (int i = 0; i < kLines; ++i)
        LogMessageFn(30, "RARU", own.c_str(), "", tag.c_str(), "fn %d %d", t, i);
    });
    // Calls the logger directly, outside LogLock, while other threads retag the same logger.
    threads.emplace_back([t, &logger] {
      const std::string own = "Direct" + std::to_string(t);
      for (int i = 0; i < kLines; ++i)
        logger.log(kivo::INFO, "", own.c_str(), "direct %d %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ApplicationLog::Detach();

  // Direct lines may carry the constructor's component or whichever component a retag set last.
  std::set<std::string> components = {"ApplicationContext"};
  for (int t = 0; t < kThreads; ++t) components.insert(component(t));
  const auto lines = testing_support::ReadDizLog(root.path() + "/DIZ.log");
  // 2 kinds × 4 threads × 300 lines = 2400.
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kThreads * kLines));
  for (const auto& line : lines) {
    std::istringstream words(line.message);
    std::string kind;
    int thread = -1;
    // Each message begins with its kind and thread index, read back here to pick the expected
    // tags.
    words >> kind >> thread;
    if (kind == "fn") {
      ASSERT_EQ(line.component, component(thread)) << line.message;
      ASSERT_EQ(line.errorTag, "Tag" + std::to_string(thread)) << line.message;
      ASSERT_EQ(line.subDomain, "RARU") << line.message;
    } else {
      ASSERT_EQ(kind, "direct") << line.message;
      // A direct call's own text lands in the second sub-domain field. Its first sub-domain is
      // either the constructor's "Setup" or the "RARU" a retag left behind.
      ASSERT_EQ(line.secondSubDomain, "Direct" + std::to_string(thread)) << line.message;
      ASSERT_EQ(line.errorTag, "") << line.message;
      // The shared component: whichever call set it last, never a torn text.
      ASSERT_EQ(components.count(line.component), 1u) << line.component;
      ASSERT_TRUE(line.subDomain == "Setup" || line.subDomain == "RARU") << line.subDomain;
    }
  }
}

// The utilities' hook lands in the same log, with its own sub-domain and
// component, and its second text as the error tag.
TEST(UtilityLogMessageFn, WritesThroughTheAttachedLogger) {
  TempRoot root;
  testing_support::ScopedLogTarget target("ApplicationLogTest", root.path());
  ASSERT_TRUE(target.ready());
  kivo::Logger logger("ApplicationLogTest", "", "Admin", "Setup", "ApplicationContext");

  // Dropped because it comes before Attach. The level-10 call below is dropped because it falls
  // under the target's level.
  UtilityLogMessageFn(40, "KIVOUtils", "CommBridge", "", "", "before");
  ApplicationLog::Attach(&logger);
  UtilityLogMessageFn(40, "KIVOUtils", "CommBridge", "", "", "Pipe %i is %s", 7, "gone");
  UtilityLogMessageFn(30, "KIVOUtils", "XMLParser", "", "Tag", "%s", "tagged");
  UtilityLogMessageFn(10, "KIVOUtils", "CommBridge", "", "", "below the level");
  ApplicationLog::Detach();

  const auto lines = testing_support::ReadDizLog(root.path() + "/DIZ.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "[WARN]");
  EXPECT_EQ(lines[0].mode, "Admin");
  EXPECT_EQ(lines[0].subDomain, "KIVOUtils");
  EXPECT_EQ(lines[0].component, "CommBridge");
  EXPECT_EQ(lines[0].errorTag, "");
  EXPECT_EQ(lines[0].message, "Pipe 7 is gone");
  EXPECT_EQ(lines[1].component, "XMLParser");
  EXPECT_EQ(lines[1].errorTag, "Tag");
  EXPECT_EQ(lines[1].message, "tagged");
}

// A file target that asks for a line of its own while it writes one, as a
// utility it used would through the utilities' hook.
class ReenteringTarget : public kivo::LogTargetDefault {
 public:
  using LogTargetDefault::LogTargetDefault;
  // Logs through the utilities' hook before writing its own line. That happens while LogLine holds
  // the lock and this thread's writing flag is set, so the inner line must be dropped without a
  // deadlock.
  bool writeLog(kivo::Log_Level level, const char* sessionId, const char* mode,
                const char* subDomain, const char* component, const char* text1, const char* text2,
                const char* format, va_list* args, uint64_t timeMs, bool takeLock) override {
    UtilityLogMessageFn(50, "KIVOUtils", "FileUtils", "", "", "while writing");
    return LogTargetDefault::writeLog(level, sessionId, mode, subDomain, component, text1, text2,
                                      format, args, timeMs, takeLock);
  }
};

// The lock is not recursive: the inner line is dropped instead of hanging
// the thread.
TEST(UtilityLogMessageFn, LineAskedForWhileWritingIsDropped) {
  TempRoot root;
  ReenteringTarget target("ApplicationLogTest");
  ASSERT_TRUE(target.setLogFile("DIZ.log", root.path().c_str()));
  // Keeps INFO and above, so the level-30 outer lines pass the filter.
  target.setLogLevel(kivo::INFO);
  // Registered for this test only. It is unregistered before the stack target goes away.
  ASSERT_TRUE(kivo::LoggingCore::getInstance()->registerTarget(&target));
  kivo::Logger logger("ApplicationLogTest", "", "Setup", "Setup", "ApplicationContext");
  ApplicationLog::Attach(&logger);
  LogMessageFn(30, "RARU", "Main", "", "", "outer");
  UtilityLogMessageFn(30, "KIVOUtils", "CommBridge", "", "", "outer utility");
  ApplicationLog::Detach();
  kivo::LoggingCore::getInstance()->unregisterTarget(&target);

  std::vector<std::string> messages;
  for (const auto& line : testing_support::ReadDizLog(root.path() + "/DIZ.log"))
    messages.push_back(line.message);
  // Only the outer lines appear; neither nested line was written.
  EXPECT_EQ(messages, (std::vector<std::string>{"outer", "outer utility"}));
}

}  // namespace
