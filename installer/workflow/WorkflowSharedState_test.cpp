#include "installer/workflow/WorkflowSharedState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"

namespace {

using testing_support::FakeWorkflowNeighbours;

// The view hears of the desktop-app progress only when it rises above what
// it was last told; the block always holds the latest value.
TEST(WorkflowSharedState, ViewHearsOnlyOfARiseInDesktopAppProgress) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<std::string> shown;
    float held;
  };
  const Case cases[] = {
      {"rising",
       {2, 5, 100},
       {"updateOQVProgress(2,1)", "updateOQVProgress(5,1)", "updateOQVProgress(100,1)"},
       100},
      {"the same twice", {5, 5}, {"updateOQVProgress(5,1)"}, 5},
      {"a fall is held, not shown", {5, 2}, {"updateOQVProgress(5,1)"}, 2},
      {"zero is no rise", {0}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkflowNeighbours fake;
    WorkflowSharedState shared(fake);
    for (float value : c.values) shared.setOqvProgress(value);
    EXPECT_EQ(fake.calls, c.shown);
    EXPECT_EQ(shared.getOqvProgress(), c.held);
    EXPECT_TRUE(fake.packets.empty());
  }
}

// A screen's time starts when the user first sees it: showing the screen
// the user is already on (the welcome screen after a refused elevation)
// keeps it; a screen that follows another, here or in the other process,
// starts its own.
TEST(WorkflowSharedState, ScreenShownAgainKeepsTheTimeItWasFirstShown) {
  // A screen shown here, or one the other process's block brings.
  struct Step {
    uint32_t screen;
    bool fromOtherProcess;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int stamps;
  };
  const Case cases[] = {
      {"first showing", {{WELCOME_SCREEN, false}}, 1},
      {"shown again", {{WELCOME_SCREEN, false}, {WELCOME_SCREEN, false}}, 1},
      {"another screen, then back",
       {{WELCOME_SCREEN, false}, {SURVEY_SCREEN, false}, {WELCOME_SCREEN, false}},
       3},
      {"the other process moved on, then back here",
       {{WELCOME_SCREEN, false}, {SURVEY_SCREEN, true}, {WELCOME_SCREEN, false}},
       2},
      {"the other process's block repeats the screen",
       {{WELCOME_SCREEN, false}, {WELCOME_SCREEN, true}, {WELCOME_SCREEN, false}},
       1},
      {"the other process showed it first", {{MAIN_SCREEN, true}, {MAIN_SCREEN, false}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkflowNeighbours fake;
    WorkflowSharedState shared(fake);
    for (const Step& step : c.steps) {
      if (step.fromOtherProcess) {
        WorkflowStateBlock other;
        other.screen = step.screen;
        ASSERT_TRUE(shared.applyStateFromOtherProcess(other.encode()));
      } else {
        shared.setCurrentScreen(step.screen);
      }
      EXPECT_EQ(shared.getCurrentScreen(), step.screen);
    }
    EXPECT_EQ(fake.activityStamps.load(), c.stamps);
  }
}

// An ended run stays ended whatever a step still under way or a block the
// other process sent before it heard of the end says; the end reaches the
// other process with the next sync.
TEST(WorkflowSharedState, AnEndedRunStaysEnded) {
  struct Case {
    const char* name;
    uint32_t end;
    uint32_t move;
    bool fromOtherProcess;
    uint32_t held;
  };
  const Case cases[] = {
      {"a step after the page went", FATAL_ERROR_STATE, SHOW_SURVEY_SCREEN, false,
       FATAL_ERROR_STATE},
      {"a step after a quit", TERMINATE_REZ, INSTALL_OQV, false, TERMINATE_REZ},
      {"an end after an end", FATAL_ERROR_STATE, TERMINATE_REZ, false, TERMINATE_REZ},
      {"a stale block", FATAL_ERROR_STATE, INSTALL_OQV, true, FATAL_ERROR_STATE},
      {"the other process ending", TERMINATE_REZ, FATAL_ERROR_STATE, true, FATAL_ERROR_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkflowNeighbours fake;
    WorkflowSharedState shared(fake);
    shared.withBlock([&c](WorkflowStateBlock& b) {
      b.state = c.end;
      b.errorCode = 206;
      WorkflowStateBlock::SetText(b.detailText, "PageLost");
    });
    if (c.fromOtherProcess) {
      WorkflowStateBlock other;
      other.state = c.move;
      other.errorCode = 7;
      ASSERT_TRUE(shared.applyStateFromOtherProcess(other.encode()));
    } else {
      shared.setState(c.move);
    }
    EXPECT_EQ(shared.getState(), c.held);
    if (c.held != c.end) continue;
    EXPECT_EQ(shared.getErrorCode(), 206u);
    EXPECT_EQ(shared.getDetailText(), "PageLost");
    shared.syncStateToOtherProcess();
    ASSERT_EQ(fake.packets.size(), 1u);
    WorkflowStateBlock sent;
    ASSERT_TRUE(WorkflowStateBlock::Decode(fake.packets[0].second, sent));
    EXPECT_EQ(sent.state, c.end);
  }
}

}  // namespace
