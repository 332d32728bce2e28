/*
 * Tests the controller by calling sampleAt with a hand-kept clock that advances one second per
 * Second call while bytes are added to the download's counter, so each rate is exact. They check
 * the moving average and its ring of eight, that a serialization backlog overrides an unstable
 * measurement, the variance test, the sequence of decisions and states through rises, falls and
 * alternating probes, and the figures and names in the record sent to intercept 11.
 */
#include "download/AdaptiveThreadController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "download/DownloadGlobalData.h"
#include "download/testing/EngineRoot.h"
#include "download/testing/ScriptedJob.h"

namespace {

using Controller = AdaptiveThreadController;

// A download's counters fed by hand, one sample per second.
class Feed {
 public:
  Feed() : controller_(data_) {}

  // A second in which `kilobytes` thousand bytes arrived.
  void Second(uint64_t kilobytes) {
    // Adding kilobytes times 1000 makes the sampled rate equal to `kilobytes`.
    data_.addBytesReceived(kilobytes * 1000);
    controller_.sampleAt(++now_);
  }
  uint32_t Decide(bool& valid) { return controller_.decide(valid); }
  void Queue(int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(
          data_.jobs().enqueueJob(std::make_unique<testing_support::ScriptedJob>(
                                      i, std::vector<testing_support::ScriptedJob::Step>{{0, 5}}),
                                  JobPoolContainer::kSerialization));
  }
  Controller& controller() { return controller_; }
  DownloadGlobalData& data() { return data_; }

 private:
  // Declared before data_, so it is built before the download data and destroyed after it.
  testing_support::EngineRoot root_;
  DownloadGlobalData data_{EngineTimings()};
  Controller controller_;
  // Starts at 100, so the first sample time is 101, never the 0 that means no sample yet.
  uint64_t now_ = 100;
};

TEST(AdaptiveThreadControllerTest, SamplesAreRatesBetweenSecondsAveragedOverEight) {
  Feed feed;
  feed.Second(100);  // the first sample has nothing to compare with
  EXPECT_EQ(0u, feed.controller().average());
  feed.Second(100);
  EXPECT_EQ(50u, feed.controller().average());  // (0 + 100) / 2
  // A sample in the same second as the last counts 0.
  feed.data().addBytesReceived(900000);
  // Same second as the last Second call, so the rate is 0: ring 0, 100, 0 averages to 100 / 3 =
  // 33. The 900,000 bytes wait for the next second.
  feed.controller().sampleAt(102);
  EXPECT_EQ(33u, feed.controller().average());
  // The first of these seconds, at 103, sees 1,000,000 bytes since 102, a rate of 1000; the three
  // earlier samples are pushed out, leaving 1000 and seven 100s, 1700 / 8 = 212.
  for (int i = 0; i < 8; ++i) feed.Second(100);
  // Eight samples are kept: the one of 900 thousand bytes and a second later.
  EXPECT_EQ((1000 + 7 * 100) / 8u, feed.controller().average());
}

TEST(AdaptiveThreadControllerTest, ABacklogOfSerializationJobsAlwaysTakesAThreadAway) {
  // 500 is the largest queue not counted as backlog; rates alternating between 10 and 1000 keep
  // the variance above the margin, so only the backlog can make the decision valid.
  for (const int queued : {500, 501}) {
    SCOPED_TRACE(queued);
    Feed feed;
    for (int i = 0; i < 8; ++i) feed.Second(i % 2 == 0 ? 10 : 1000);  // far from stable
    feed.Queue(queued);
    bool valid = false;
    const uint32_t decision = feed.Decide(valid);
    EXPECT_EQ(queued > 500, valid);
    if (queued > 500) {
      EXPECT_EQ(Controller::kFewer, decision);
      EXPECT_EQ(Controller::kDamp, feed.controller().state());
    }
  }
}

TEST(AdaptiveThreadControllerTest, SteadySamplesAreStableAndScatteredOnesAreNot) {
  Feed steady;
  // The first rate is 0, but from the ninth second the rate ring holds only 100s, so the last
  // eight averages are all 100 and the variance is exactly 0.
  for (int i = 0; i < 16; ++i) steady.Second(100);
  EXPECT_EQ(0u, steady.controller().variance());
  bool valid = false;
  steady.Decide(valid);
  EXPECT_TRUE(valid);

  Feed scattered;
  for (int i = 0; i < 9; ++i) scattered.Second(i % 2 == 0 ? 50 : 5000);
  EXPECT_GT(scattered.controller().variance(), 0u);
  EXPECT_EQ(Controller::kKeep, scattered.Decide(valid));
  EXPECT_FALSE(valid);
}

TEST(AdaptiveThreadControllerTest, ThreadsFollowTheThroughputAndProbesAlternate) {
  struct Step {
    uint64_t kilobytes;  // the rate of the seconds before the decision
    uint32_t decision;
    uint32_t state;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Third case: the first decision rises from 0 to kExcite; an equal step moves to kNop with the
  // count reset; the next counts one stable decision; the one after starts the damping probe; 80
  // against 100 falls more than 5%, so the probe is undone with kMore; after two more stable
  // decisions the exciting probe follows, and an equal rate takes it back with kFewer.
  const Case cases[] = {
      {"a rise keeps adding",
       {{100, Controller::kMore, Controller::kExcite},
        {200, Controller::kMore, Controller::kExcite},
        {400, Controller::kMore, Controller::kExcite}}},
      {"a fall takes one away",
       {{400, Controller::kMore, Controller::kExcite},
        {100, Controller::kFewer, Controller::kDamp}}},
      {"steady, then a damping probe, then an exciting one",
       {{100, Controller::kMore, Controller::kExcite},
        {100, Controller::kKeep, Controller::kNop},
        {100, Controller::kKeep, Controller::kNop},
        {100, Controller::kFewer, Controller::kProbeDamp},
        {80, Controller::kMore, Controller::kNop},
        {80, Controller::kKeep, Controller::kNop},
        {80, Controller::kMore, Controller::kProbeExcite},
        {80, Controller::kFewer, Controller::kNop}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // Sixteen seconds at the step's rate fill both rings with it: a
      // stable measurement.
      for (int s = 0; s < 16; ++s) feed.Second(c.steps[i].kilobytes);
      bool valid = false;
      EXPECT_EQ(c.steps[i].decision, feed.Decide(valid));
      EXPECT_TRUE(valid);
      EXPECT_EQ(c.steps[i].state, feed.controller().state());
    }
  }
}

// Copies only when type and size match, so a record still zeroed after report means nothing
// arrived as intercept 11 with this size.
class RecordCatcher : public IDleIntercept {
 public:
  int32_t execute(InterceptType type, const void* data, unsigned size) override {
    if (type == THREAD_CONTROLLER && size == sizeof record)
      std::memcpy(&record, data, sizeof record);
    return 0;
  }
  DleThreadControllerRecord record{};
};

TEST(AdaptiveThreadControllerTest, TheReportCarriesTheFiguresAndTheirNames) {
  Feed feed;
  RecordCatcher catcher;
  feed.data().addDLEIntercept(IDleIntercept::THREAD_CONTROLLER, &catcher);
  for (int s = 0; s < 16; ++s) feed.Second(300);
  bool valid = false;
  feed.Decide(valid);
  feed.controller().report();
  // The previous average equals the current one because decide stores the average it judged; the
  // previous state is EXCITE because the first decision rose from 0, and the marker reads NOP
  // since decide leaves it at kKeep, which shares the value 1 with kNop.
  EXPECT_EQ(300u, catcher.record.currentAverage);
  EXPECT_EQ(300u, catcher.record.previousAverage);
  EXPECT_EQ(0u, catcher.record.variance);
  EXPECT_STREQ("EXCITE", catcher.record.previousState);
  EXPECT_STREQ("NOP", catcher.record.decisionMarker);
  EXPECT_STREQ("NOP", catcher.record.backlog);
  EXPECT_EQ(1, catcher.record.valid);
  EXPECT_STREQ("Positive Divergence", catcher.record.divergence);
}

}  // namespace
