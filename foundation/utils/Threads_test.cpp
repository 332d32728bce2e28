/*
 * Exercises the threading primitives together. NativeThread is tested joinable, detached, refused
 * and cancelled. NativeCriticalSection and KIVO_NativeLock are tested under contention from
 * several threads. EventUtils events are tested for their wait results: 0 signalled, 1 timed out
 * and 2 for a null event. Events serve as the cross-thread proof that a thread function ran,
 * because a detached thread cannot be joined.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>

#include "foundation/utils/EventUtils.h"
#include "foundation/utils/KIVO_NativeLock.h"
#include "foundation/utils/NativeCriticalSection.h"
#include "foundation/utils/NativeThread.h"
#include "foundation/utils/testing/UtilityLogCapture.h"

namespace {

using KIVOUtils::AutoAcquireCriticalSection;
using KIVOUtils::EventUtils;
using KIVOUtils::NativeCriticalSection;
using KIVOUtils::NativeThread;

// Frees the event at the end of a test.
struct ScopedEvent {
  ScopedEvent() : event(EventUtils::CreateEvnt()) {}
  ~ScopedEvent() { EventUtils::DestroyEvent(event); }
  KIVO_Event_t event;
};

// Sets `done` and signals `event`: proves from another thread that a function ran.
struct Signal {
  // This is atomic because another thread writes it while the test thread reads it.
  std::atomic<bool> done{false};
  KIVO_Event_t event = nullptr;
};

void SetAndSignal(void* argument) {
  auto* signal = static_cast<Signal*>(argument);
  signal->done = true;
  EventUtils::SetEvnt(signal->event);
}

// pause returns only for a signal, so this thread ends only when it is cancelled.
void SleepForever(void*) {
  for (;;) pause();
}

TEST(NativeThreadTest, JoinableThreadRunsAndIsJoined) {
  ScopedEvent ran;
  Signal signal;
  signal.event = ran.event;
  NativeThread thread(false);
  pthread_t handle = 0;
  ASSERT_TRUE(thread.createNativeThread(&SetAndSignal, &signal, &handle));
  EXPECT_NE(handle, pthread_t{});
  EXPECT_TRUE(pthread_equal(handle, thread.getHandle()));

  int result = -1;
  EXPECT_TRUE(thread.waitForFinish(&result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(signal.done);
  // A join resets the handle to zero, so a second wait has nothing to join and returns false.
  EXPECT_EQ(thread.getHandle(), pthread_t{});
  EXPECT_FALSE(thread.waitForFinish()) << "the handle was forgotten";
}

TEST(NativeThreadTest, DetachedThreadRunsAndIsNotJoined) {
  ScopedEvent ran;
  Signal signal;
  signal.event = ran.event;
  NativeThread thread(true);
  ASSERT_TRUE(thread.createNativeThread(&SetAndSignal, &signal));
  // The detached thread cannot be joined, so the test waits on the event instead; a timeout of -1
  // waits without limit.
  EXPECT_EQ(EventUtils::WaitforEvent(ran.event, -1), 0);
  EXPECT_TRUE(signal.done);
  EXPECT_FALSE(thread.waitForFinish());
}

TEST(NativeThreadTest, RefusesWithoutThread) {
  NativeThread never(false);
  EXPECT_FALSE(never.waitForFinish());
  EXPECT_FALSE(never.waitForFinish(nullptr, true));
  EXPECT_EQ(never.getHandle(), pthread_t{});

  NativeThread nullFunction(false);
  pthread_t handle = 0;
  // A null function is refused before any thread starts, so the handle stays zero.
  EXPECT_FALSE(nullFunction.createNativeThread(nullptr, nullptr, &handle));
  EXPECT_EQ(handle, pthread_t{});
  EXPECT_FALSE(nullFunction.waitForFinish());
}

TEST(NativeThreadTest, CancelStopsABlockedThread) {
  NativeThread thread(false);
  pthread_t handle = 0;
  ASSERT_TRUE(thread.createNativeThread(&SleepForever, nullptr, &handle));
  // Cancelling forgets the handle, but the test still joins the raw handle below and gets
  // PTHREAD_CANCELED, so this path returns without joining.
  EXPECT_TRUE(thread.waitForFinish(nullptr, true));
  EXPECT_EQ(thread.getHandle(), pthread_t{});

  void* exitValue = nullptr;
  ASSERT_EQ(pthread_join(handle, &exitValue), 0);
  EXPECT_EQ(exitValue, PTHREAD_CANCELED);
}

struct SectionAndEvent {
  NativeCriticalSection* section;
  KIVO_Event_t entered;
};

void EnterLeaveAndSignal(void* argument) {
  auto* shared = static_cast<SectionAndEvent*>(argument);
  AutoAcquireCriticalSection hold(*shared->section);
  EventUtils::SetEvnt(shared->entered);
}

TEST(ThreadsCriticalSectionTest, NamedSectionIsReenteredAndLeftAsOften) {
  NativeCriticalSection section("Threads.test.section");
  ScopedEvent entered;
  SectionAndEvent shared{&section, entered.event};
  section.enter();
  section.enter();  // would deadlock were it not recursive

  NativeThread other(false);
  ASSERT_TRUE(other.createNativeThread(&EnterLeaveAndSignal, &shared));
  // One leave undoes only one of the two enters. The other thread stays blocked, and the 100 ms
  // wait times out with 1.
  section.leave();
  EXPECT_EQ(EventUtils::WaitforEvent(entered.event, 100), 1) << "still held once";
  section.leave();
  // The second leave frees the section, so the other thread enters and signals.
  EXPECT_EQ(EventUtils::WaitforEvent(entered.event, -1), 0);
  EXPECT_TRUE(other.waitForFinish());
}

struct Counting {
  NativeCriticalSection* section;
  long counter = 0;
};

constexpr int kThreads = 4;
constexpr int kRounds = 20000;

void CountUnderSection(void* argument) {
  auto* counting = static_cast<Counting*>(argument);
  for (int round = 0; round < kRounds; ++round) {
    AutoAcquireCriticalSection hold(*counting->section);
    // The read and the write are separate steps, so without mutual exclusion concurrent increments
    // would be lost and the total would fall short.
    const long seen = counting->counter;
    counting->counter = seen + 1;
  }
}

TEST(ThreadsCriticalSectionTest, GuardsSharedDataBetweenThreads) {
  struct Case {
    const char* name;
    std::string sectionName;
  };
  // An empty name gives the plain section and a non-empty name the recursive one, and both must
  // protect the counter.
  const Case cases[] = {{"unnamed, plain", ""}, {"named, recursive", "Threads.test.count"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NativeCriticalSection section(c.sectionName);
    Counting counting{&section};
    // A deque, not a vector: emplace_back never relocates existing elements, so threads already
    // running keep their NativeThread object in place.
    std::deque<NativeThread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back(false);
      ASSERT_TRUE(threads.back().createNativeThread(&CountUnderSection, &counting));
    }
    for (auto& thread : threads) EXPECT_TRUE(thread.waitForFinish());
    // The expected total is 4 threads × 20000 rounds = 80000 increments.
    EXPECT_EQ(counting.counter, static_cast<long>(kThreads) * kRounds);
  }
}

struct LockCounting {
  KIVO_NativeLock::NativeLock lock;
  long counter = 0;
};

void CountUnderLock(void* argument) {
  auto* counting = static_cast<LockCounting*>(argument);
  for (int round = 0; round < kRounds; ++round) {
    // Acquire and free are called by hand, with no scoped guard, so each round must pair them.
    counting->lock.acquireLock();
    const long seen = counting->counter;
    counting->counter = seen + 1;
    counting->lock.freeLock();
  }
}

TEST(ThreadsKivoNativeLockTest, GuardsSharedDataBetweenThreads) {
  LockCounting counting;
  std::deque<NativeThread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(false);
    ASSERT_TRUE(threads.back().createNativeThread(&CountUnderLock, &counting));
  }
  for (auto& thread : threads) EXPECT_TRUE(thread.waitForFinish());
  EXPECT_EQ(counting.counter, static_cast<long>(kThreads) * kRounds);
}

TEST(EventUtilsTest, WaitOnUnsignalledEventWithZeroTimesOut) {
  ScopedEvent e;
  ASSERT_NE(e.event, nullptr);
  // A timeout of 0 only polls, and 1 means it timed out.
  EXPECT_EQ(EventUtils::WaitforEvent(e.event, 0), 1);
}

TEST(EventUtilsTest, SignalStaysUntilOneWaitConsumesIt) {
  struct Case {
    const char* name;
    int sets;
  };
  const Case cases[] = {{"one set", 1}, {"two sets count once", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEvent e;
    for (int i = 0; i < c.sets; ++i) EventUtils::SetEvnt(e.event);
    // Two sets leave one signal, not two. The first wait consumes it and resets the event, so the
    // next wait times out.
    EXPECT_EQ(EventUtils::WaitforEvent(e.event, 0), 0);
    EXPECT_EQ(EventUtils::WaitforEvent(e.event, 10), 1) << "automatic reset";
  }
}

TEST(EventUtilsTest, TimeOutIsHonoured) {
  ScopedEvent e;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EventUtils::WaitforEvent(e.event, 50), 1);
  // The elapsed time must be at least the 50 ms asked for, though it may be more.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(EventUtilsTest, SetFromAnotherThreadWakesAWaiterWithoutLimit) {
  ScopedEvent e;
  Signal signal;
  signal.event = e.event;
  NativeThread setter(false);
  ASSERT_TRUE(setter.createNativeThread(&SetAndSignal, &signal));
  EXPECT_EQ(EventUtils::WaitforEvent(e.event, -1), 0);
  EXPECT_TRUE(signal.done);
  EXPECT_TRUE(setter.waitForFinish());
}

TEST(EventUtilsTest, NullEventIsReported) {
  // Captures the utility log so that the error lines for each null call can be checked.
  testing_support::UtilityLogCapture capture;
  EventUtils::SetEvnt(nullptr);
  // A null event gives 2 from a wait and -1 from destroy, and each call also logs one error.
  EXPECT_EQ(EventUtils::WaitforEvent(nullptr, 0), 2);
  EXPECT_EQ(EventUtils::DestroyEvent(nullptr), -1);

  // The messages must match exactly, including the trailing space.
  const char* expected[] = {"NULL KIVO_Event_t object passed in SetEvnt ",
                            "NULL KIVO_Event_t object passed in WaitforEvent ",
                            "NULL KIVO_Event_t object passed in DestroyEvent "};
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(lines[i].level, kivo::ERROR);
    EXPECT_EQ(lines[i].component, "KIVOEvents");
    EXPECT_EQ(lines[i].message, expected[i]);
  }
}

TEST(EventUtilsTest, DestroyAnswersZero) {
  KIVO_Event_t e = EventUtils::CreateEvnt();
  ASSERT_NE(e, nullptr);
  // Destroying a live event returns 0.
  EXPECT_EQ(EventUtils::DestroyEvent(e), 0);
}

}  // namespace
