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

}  // namespace
