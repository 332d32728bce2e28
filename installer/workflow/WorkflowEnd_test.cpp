/*
 * Checks that terminate sets the terminate flag and calls the neighbours in a fixed order. It also
 * checks that the core workflow is finalised and logged only when the shared state says it
 * started.
 */
#include "installer/workflow/WorkflowEnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "installer/workflow/WorkflowSharedState.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"

namespace {

using testing_support::FakeWorkflowNeighbours;

// The run's end finalises the core library's workflow only when the product
// installation started it, and logs what the library answered.
TEST(WorkflowEnd, TerminateFinalisesTheCoreWorkflowOnlyWhenItStarted) {
  struct Case {
    const char* name;
    bool coreStarted;
    std::vector<std::string> calls;
    // The log level expected for the finalise line, or -1 in the case where that line must not
    // appear.
    int finalizeLogLevel;
  };
  const Case cases[] = {
      {"core workflow started",
       true,
       {"hideWindow()", "finalizeCore()", "releaseLocks(0)", "quitView()"},
       30},
      {"core workflow never started", false, {"hideWindow()", "releaseLocks(0)", "quitView()"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkflowNeighbours fake;
    WorkflowSharedState shared(fake);
    shared.setCoreWorkflowStarted(c.coreStarted);
    WorkflowEnd end(fake, shared);
    testing_support::ComponentLogCapture log;
    end.terminate();
    EXPECT_TRUE(fake.terminate.load());
    EXPECT_EQ(fake.calls, c.calls);
    // The expected text ends in 0 because that is what the fake's finalizeCore answers.
    EXPECT_EQ(log.levelOf("End QVIM workflow returned: 0"), c.finalizeLogLevel);
  }
}

}  // namespace
