#include "ui/CombinedProgress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kStart = 1700000000;

struct Step {
  int32_t product;
  int32_t desktopApp;
  int64_t at;  // seconds after the start
  float bar;
  int32_t min;
  int32_t max;
};

TEST(CombinedProgress, BarAndMinutesLeftFollowBothInstallations) {
  struct Case {
    const char* name;
    const char* weightage;  // nullptr: the share is left at 0.3
    bool isHubApp;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"desktop app half way in the first minute", nullptr, false, {{-1, 50, 0, 15, 0, 0}}},
      {"desktop app straight to 100, then the product",
       nullptr,
       false,
       {{-1, 0, 0, 0, 0, 0}, {-1, 100, 1, 5, 0, 0}, {50, -1, 2, 52.5f, 0, 0}}},
      {"desktop app 100 after intermediate values",
       nullptr,
       false,
       {{-1, 50, 0, 15, 0, 0}, {-1, 100, 1, 30, 0, 0}}},
      {"estimate after two minutes, never rising",
       nullptr,
       false,
       {{-1, 0, 0, 0, 0, 0}, {40, -1, 120, 58, 2, 4}, {10, -1, 121, 37, 2, 4}}},
      {"the bar must reach the share's fifth first",
       nullptr,
       false,
       {{-1, 0, 0, 0, 0, 0}, {-1, 10, 100, 3, 0, 0}, {-1, 20, 101, 6, 30, 32}}},
      {"a hub app estimates after 30 s",
       nullptr,
       true,
       {{-1, 0, 0, 0, 0, 0}, {-1, 50, 31, 15, 4, 6}}},
      {"a weightage above 100 cannot push the bar past its end",
       "250",
       false,
       {{-1, 50, 0, 50, 0, 0}, {-1, 100, 1, 100, 0, 0}, {50, -1, 2, 100, 0, 0}}},
      {"progress above 100 is clamped",
       nullptr,
       false,
       {{-1, 50, 0, 15, 0, 0}, {400, -1, 1, 100, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CombinedProgress progress;
    if (c.weightage != nullptr) progress.setShare(c.weightage, 0, 0, false);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at);
      const CombinedProgress::Report report =
          progress.update(step.product, step.desktopApp, kStart + step.at, c.isHubApp);
      EXPECT_FLOAT_EQ(report.bar, step.bar);
      EXPECT_EQ(report.minutesLeftMin, step.min);
      EXPECT_EQ(report.minutesLeftMax, step.max);
    }
  }
}

TEST(CombinedProgress, TheDocumentedEstimateNeverRises) {
  // 120 s at bar 40: s = 60 x 120 / 40 + 60 = 240; n = 2; 4 to 6 minutes.
  CombinedProgress plain;
  plain.setShare("0", 0, 0, false);
  CombinedProgress::Report report = plain.update(0, -1, kStart, false);
  report = plain.update(40, -1, kStart + 120, false);
  EXPECT_FLOAT_EQ(report.bar, 40);
  EXPECT_EQ(report.minutesLeftMin, 4);
  EXPECT_EQ(report.minutesLeftMax, 6);
  report = plain.update(41, -1, kStart + 1000, false);
  EXPECT_EQ(report.minutesLeftMin, 4);
  EXPECT_EQ(report.minutesLeftMax, 6);
}

// Alerts open and close between a start at 0 % and 40 % of the product
// (share 0); the time they were open does not count as elapsed.
TEST(CombinedProgress, EachAlertsOpenTimeIsLeftOutOnce) {
  struct Event {
    bool opens;  // else the alert is answered
    int64_t at;  // seconds after the start
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int64_t progressAt;  // when 40 % is reported
    bool closed;         // what the last event answered, when it closes
    int32_t min, max;
  };
  const Case cases[] = {
      // 100 s of 120 were an alert: 20 s count, under the threshold.
      {"an alert's time", {{true, 10}, {false, 110}}, 120, true, 0, 0},
      // 20 s of 140: 120 s count, 4 to 6 minutes.
      {"an answered alert", {{true, 10}, {false, 30}}, 140, true, 4, 6},
      // The first alert's answer was never seen: the second starts its own
      // time, so only its 20 s are left out (140 s count: n = 2). Carrying
      // the first start over would leave out 70 s (90 count: 2 to 4).
      {"each alert starts its own time", {{true, 10}, {true, 60}, {false, 80}}, 160, true, 4, 6},
      {"an answer without an alert", {{false, 5}}, 120, false, 4, 6},
      {"a second answer counts nothing more",
       {{true, 10}, {false, 30}, {false, 60}},
       140,
       false,
       4,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CombinedProgress progress;
    progress.setShare("0", 0, 0, false);
    progress.update(0, -1, kStart, false);
    bool closed = false;
    for (const Event& event : c.events) {
      if (event.opens)
        progress.alertOpened(kStart + event.at);
      else
        closed = progress.alertClosed(kStart + event.at);
    }
    EXPECT_EQ(closed, c.closed);
    const CombinedProgress::Report report = progress.update(40, -1, kStart + c.progressAt, false);
    EXPECT_EQ(report.minutesLeftMin, c.min);
    EXPECT_EQ(report.minutesLeftMax, c.max);
  }
}

TEST(CombinedProgress, ShareFromWeightageOrSizes) {
  struct Case {
    const char* name;
    const char* weightage;
    uint64_t desktopApp, product;
    bool async;
    float share;
  };
  const Case cases[] = {
      {"weightage", "25", 0, 0, false, 0.25f},
      {"weightage above 100", "250", 0, 0, false, 1.0f},
      {"negative weightage", "-5", 0, 0, false, 0.0f},
      {"sizes", "", 100, 300, false, 0.25f},
      {"sizes at most half", "", 300, 100, false, 0.5f},
      {"no product size, async", "", 100, 0, true, 0.5f},
      {"no product size", "", 100, 0, false, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CombinedProgress progress;
    EXPECT_FLOAT_EQ(progress.setShare(c.weightage, c.desktopApp, c.product, c.async), c.share);
    EXPECT_FLOAT_EQ(progress.share(), c.share);
  }
}

}  // namespace
