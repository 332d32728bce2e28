/*
 * Tests the routing core and kivo::Logger through FakeTarget, a target that formats each line it
 * is given and appends a Written record to a journal shared by the fakes of one test, so the order
 * across targets can be checked. The core is one instance per process, so each test registers
 * under an identifier of its own and unregisters its fakes before they go out of scope. The tests
 * cover null, refused, repeated and unknown registrations, routing by identifier and order,
 * unformatted messages, registration while another thread logs, and how each kivo::Logger
 * operation fills the level, texts and component.
 */
#include "foundation/logging/LoggingCore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogSupport.h"
#include "foundation/logging/LogTargetBase.h"

namespace {

// One writeLog call, with every string copied so the record outlives the caller's buffers;
// takeLock is recorded as the core passed it.
struct Written {
  std::string target;
  kivo::Log_Level level;
  std::string sessionId, mode, subDomain, component, text1, text2, message;
  bool takeLock;
};

// Records every line it is given, in a journal shared by the fakes of a test.
class FakeTarget : public kivo::LogTargetBase {
 public:
  FakeTarget(const char* identifier, std::string name, std::vector<Written>* journal)
      : LogTargetBase(identifier), name_(std::move(name)), journal_(journal) {}

  bool SetStreamHandle(std::ofstream&) override { return true; }
  // Counts calls and answers acceptRegistration, so a test can make the core refuse the target.
  bool onRegisterTarget() override {
    ++registerCalls;
    return acceptRegistration;
  }
  bool onUnregisterTarget() override {
    ++unregisterCalls;
    return true;
  }
  bool writeLog(kivo::Log_Level level, const char* sessionId, const char* mode,
                const char* subDomain, const char* component, const char* text1, const char* text2,
                const char* format, va_list* args, uint64_t, bool takeLock) override {
    char buffer[4096];
    // Without arguments the format is kept verbatim, matching the core's unformatted overload;
    // with them it is formatted into a 4096-byte buffer, taking the length getLogMessage returns.
    std::string message = format;
    if (args != nullptr) {
      message.assign(buffer, kivo::getLogMessage(buffer, sizeof buffer, format, args));
    }
    journal_->push_back(
        {name_, level, sessionId, mode, subDomain, component, text1, text2, message, takeLock});
    return true;
  }
  bool logHeader(kivo::Log_Level, const char*, const char*, const char*, const char*,
                 const kivo::stLogHeader*, bool) override {
    return true;
  }

  bool acceptRegistration = true;
  int registerCalls = 0;
  int unregisterCalls = 0;

 private:
  std::string name_;
  std::vector<Written>* journal_;
};

kivo::LoggingCore* core() { return kivo::LoggingCore::getInstance(); }

// Each test uses identifiers of its own: the core is shared by the process.
std::string uniqueIdentifier(const char* test) { return std::string("core-test-") + test; }

TEST(LoggingCoreTest, NullTargetsAreRefused) {
  EXPECT_FALSE(core()->registerTarget(nullptr));
  EXPECT_FALSE(core()->unregisterTarget(nullptr));
}

TEST(LoggingCoreTest, LoggerWithoutTargetsWritesNothing) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("no-targets");
  // A target under another identifier shows that lines go only to their own identifier; the later
  // null-identifier call is dropped by dispatch before any lookup.
  FakeTarget other("core-test-someone-else", "other", &journal);
  ASSERT_TRUE(core()->registerTarget(&other));
  kivo::Logger logger(id.c_str());
  logger.info("lost %d", 1);
  core()->log(nullptr, kivo::INFO, "", "", "", "", "", "", "lost", 0);
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(core()->unregisterTarget(&other));
}

TEST(LoggingCoreTest, RefusedTargetIsNotRegistered) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("refused");
  FakeTarget target(id.c_str(), "t", &journal);
  target.acceptRegistration = false;
  EXPECT_FALSE(core()->registerTarget(&target));
  // The refusal returns before incrementRefCount, so the count stays 0.
  EXPECT_EQ(target.getRefCount(), 0);
  kivo::Logger(id.c_str()).info("dropped");
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(core()->unregisterTarget(&target));  // no list for the identifier
  EXPECT_EQ(target.unregisterCalls, 0);
}

TEST(LoggingCoreTest, RegisteringTwiceKeepsOneEntryAndOneReference) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("twice");
  FakeTarget target(id.c_str(), "t", &journal);
  ASSERT_TRUE(core()->registerTarget(&target));
  ASSERT_TRUE(core()->registerTarget(&target));
  // The repeated registration returned true yet added neither an entry nor a reference, so one
  // line is written once.
  EXPECT_EQ(target.getRefCount(), 1);

  kivo::Logger(id.c_str()).info("once");
  EXPECT_EQ(journal.size(), 1u);

  EXPECT_TRUE(core()->unregisterTarget(&target));
  // Unregistering drops the only reference to zero, so the hook runs once and later lines find no
  // list.
  EXPECT_EQ(target.unregisterCalls, 1);
  EXPECT_EQ(target.getRefCount(), 0);
  kivo::Logger(id.c_str()).info("after");
  EXPECT_EQ(journal.size(), 1u);
}

TEST(LoggingCoreTest, UnregisteringAnUnknownTargetOfAKnownIdentifierFails) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("unknown");
  FakeTarget registered(id.c_str(), "a", &journal);
  FakeTarget stranger(id.c_str(), "b", &journal);
  ASSERT_TRUE(core()->registerTarget(&registered));
  // The identifier's list exists but does not hold this fake, so unregistration fails.
  EXPECT_FALSE(core()->unregisterTarget(&stranger));
  EXPECT_TRUE(core()->unregisterTarget(&registered));
}

TEST(LoggingCoreTest, EveryTargetOfAnIdentifierGetsEveryLineInRegistrationOrder) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("two");
  FakeTarget second(id.c_str(), "second", &journal);
  FakeTarget first(id.c_str(), "first", &journal);
  // The fake named second is registered first; the journal follows registration order, not names.
  ASSERT_TRUE(core()->registerTarget(&second));
  ASSERT_TRUE(core()->registerTarget(&first));

  kivo::Logger logger(id.c_str());
  logger.info("one %d", 1);
  // warn takes a text before the format, so "tag" is text1 and the message is "two 2".
  logger.warn("tag", "two %s", "2");

  ASSERT_EQ(journal.size(), 4u);
  const char* expected[][2] = {
      {"second", "one 1"}, {"first", "one 1"}, {"second", "two 2"}, {"first", "two 2"}};
  for (size_t i = 0; i < journal.size(); ++i) {
    EXPECT_EQ(journal[i].target, expected[i][0]);
    EXPECT_EQ(journal[i].message, expected[i][1]);
    EXPECT_TRUE(journal[i].takeLock);
  }
  EXPECT_TRUE(core()->unregisterTarget(&second));
  EXPECT_TRUE(core()->unregisterTarget(&first));
}

TEST(LoggingCoreTest, LogWithoutArgumentsWritesTheFormatUnchanged) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("unchanged");
  FakeTarget target(id.c_str(), "t", &journal);
  ASSERT_TRUE(core()->registerTarget(&target));
  // With no argument list the percent signs are never read as directives.
  core()->log(id.c_str(), kivo::INFO, "s", "m", "d", "c", "1", "2", "100% %s %n", 0);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].message, "100% %s %n");
  EXPECT_EQ(journal[0].component, "c");
  EXPECT_TRUE(core()->unregisterTarget(&target));
}

TEST(LoggingCoreTest, SessionIdIsTheProcessId) {
  EXPECT_EQ(core()->generateSessionId(), std::to_string(getpid()));
}

// A writer thread logs without pause while 200 fakes are registered and unregistered on this
// thread; the core's mutex keeps the writer's walk over a list apart from each change to it.
TEST(LoggingCoreTest, RegisteringWhileAnotherThreadLogsIsSafe) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("threads");
  FakeTarget steady(id.c_str(), "steady", &journal);
  ASSERT_TRUE(core()->registerTarget(&steady));
  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  std::thread writer([&] {
    kivo::Logger logger(id.c_str());
    while (!stop) {
      logger.info("line");
      ++lines;
    }
  });
  while (lines == 0) std::this_thread::yield();
  std::vector<std::unique_ptr<FakeTarget>> churn;
  for (int i = 0; i < 200; ++i) {
    churn.push_back(std::make_unique<FakeTarget>(id.c_str(), "churn", &journal));
    ASSERT_TRUE(core()->registerTarget(churn.back().get()));
    EXPECT_TRUE(core()->unregisterTarget(churn.back().get()));
  }
  stop = true;
  writer.join();
  EXPECT_TRUE(core()->unregisterTarget(&steady));
  // Each counted line reached steady and churned fakes may have added more, so the journal holds
  // at least as many records as lines counted.
  EXPECT_GE(journal.size(), static_cast<size_t>(lines.load()));
}

// One kivo::Logger operation and what it should send: written false means nothing reaches the
// target.
struct LoggerCase {
  const char* name;
  std::function<void(kivo::Logger&)> call;
  bool written;
  kivo::Log_Level level;
  const char* component;
  const char* text1;
  const char* text2;
};

TEST(KivoLoggerTest, EachOperationSendsItsLevelTextsAndComponent) {
  // The logger's own component is A, so the short forms send A and the log-prefixed forms send the
  // component they are given, B; a null text in warn or log becomes "", while logInfo with a null
  // component and logWarn with a null text send nothing.
  const LoggerCase cases[] = {
      {"trace", [](kivo::Logger& l) { l.trace("m%d", 1); }, true, kivo::TRACE, "A", "", ""},
      {"debug", [](kivo::Logger& l) { l.debug("m%d", 1); }, true, kivo::DEBUG, "A", "", ""},
      {"info", [](kivo::Logger& l) { l.info("m%d", 1); }, true, kivo::INFO, "A", "", ""},
      {"warn", [](kivo::Logger& l) { l.warn("t", "m%d", 1); }, true, kivo::WARN, "A", "t", ""},
      {"warn null text", [](kivo::Logger& l) { l.warn(nullptr, "m%d", 1); }, true, kivo::WARN, "A",
       "", ""},
      {"error", [](kivo::Logger& l) { l.error("t", "m%d", 1); }, true, kivo::ERROR, "A", "t", ""},
      {"fatal", [](kivo::Logger& l) { l.fatal("t", "m%d", 1); }, true, kivo::FATAL, "A", "t", ""},
      {"log", [](kivo::Logger& l) { l.log(kivo::WARN, "x", nullptr, "m%d", 1); }, true, kivo::WARN,
       "A", "x", ""},
      {"logTrace", [](kivo::Logger& l) { l.logTrace("B", "m%d", 1); }, true, kivo::TRACE, "B", "",
       ""},
      {"logDebug", [](kivo::Logger& l) { l.logDebug("B", "m%d", 1); }, true, kivo::DEBUG, "B", "",
       ""},
      {"logInfo", [](kivo::Logger& l) { l.logInfo("B", "m%d", 1); }, true, kivo::INFO, "B", "", ""},
      {"logWarn", [](kivo::Logger& l) { l.logWarn("B", "t", "m%d", 1); }, true, kivo::WARN, "B",
       "t", ""},
      {"logError", [](kivo::Logger& l) { l.logError("B", "t", "m%d", 1); }, true, kivo::ERROR, "B",
       "t", ""},
      {"logFatal", [](kivo::Logger& l) { l.logFatal("B", "t", "m%d", 1); }, true, kivo::FATAL, "B",
       "t", ""},
      {"logInfo null component", [](kivo::Logger& l) { l.logInfo(nullptr, "m"); }, false,
       kivo::INFO, "", "", ""},
      {"logWarn null text", [](kivo::Logger& l) { l.logWarn("B", nullptr, "m"); }, false,
       kivo::WARN, "", "", ""},
  };
  const std::string id = uniqueIdentifier("operations");
  for (const LoggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Written> journal;
    // Each case gets a fresh fake and journal under the same identifier and unregisters it before
    // checking, so no case sees another's lines.
    FakeTarget target(id.c_str(), "t", &journal);
    ASSERT_TRUE(core()->registerTarget(&target));
    kivo::Logger logger(id.c_str(), "S", "M", "D", "A");
    c.call(logger);
    EXPECT_TRUE(core()->unregisterTarget(&target));
    ASSERT_EQ(journal.size(), c.written ? 1u : 0u);
    if (!c.written) continue;
    const Written& w = journal[0];
    EXPECT_EQ(w.level, c.level);
    EXPECT_EQ(w.sessionId, "S");
    EXPECT_EQ(w.mode, "M");
    EXPECT_EQ(w.subDomain, "D");
    EXPECT_EQ(w.component, c.component);
    EXPECT_EQ(w.text1, c.text1);
    EXPECT_EQ(w.text2, c.text2);
    EXPECT_EQ(w.message, "m1");
  }
}

TEST(KivoLoggerTest, ComponentOfLogTraceHoldsForOneLineOnly) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("component");
  FakeTarget target(id.c_str(), "t", &journal);
  ASSERT_TRUE(core()->registerTarget(&target));
  kivo::Logger logger(id.c_str(), nullptr, nullptr, nullptr, "A");
  // The component given to logTrace holds for its line only; the next line takes the logger's A,
  // and the session id left null reads as "".
  logger.logTrace("B", "first");
  logger.log(kivo::INFO, "", "", "second");
  EXPECT_TRUE(core()->unregisterTarget(&target));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].component, "B");
  EXPECT_EQ(journal[1].component, "A");
  EXPECT_EQ(journal[1].sessionId, "");
}

TEST(KivoLoggerTest, SettersRefuseNullAndKeepTheField) {
  std::vector<Written> journal;
  const std::string id = uniqueIdentifier("setters");
  FakeTarget target(id.c_str(), "t", &journal);
  ASSERT_TRUE(core()->registerTarget(&target));
  kivo::Logger logger(id.c_str(), "S", "M", "D", "A");
  // Both setters answer false for null and leave the field, so the first line still carries D and
  // A.
  EXPECT_FALSE(logger.setSubDomain(nullptr));
  EXPECT_FALSE(logger.setComponent(nullptr));
  logger.info("kept");
  EXPECT_TRUE(logger.setSubDomain("D2"));
  EXPECT_TRUE(logger.setComponent("A2"));
  logger.info("changed");
  EXPECT_TRUE(core()->unregisterTarget(&target));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].subDomain + journal[0].component, "DA");
  EXPECT_EQ(journal[1].subDomain + journal[1].component, "D2A2");
}

}  // namespace
