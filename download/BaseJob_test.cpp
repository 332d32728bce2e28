/*
 * Checks the job state rules on a scripted job. A table forces each state with setState and
 * compares what pause, resume and stop answer and leave behind. A second test expects a job
 * stopped before execute to report kCancelled and end in kStopped.
 */
#include "download/BaseJob.h"

#include <gtest/gtest.h>

#include "download/testing/EngineRoot.h"
#include "download/testing/ScriptedJob.h"

namespace {

using testing_support::ScriptedJob;

TEST(BaseJobTest, PauseResumeAndStopMoveEachStateAsTheRulesSay) {
  struct Case {
    uint32_t from;
    bool paused;
    uint32_t afterPause;
    bool resumed;
    uint32_t afterStop;
  };
  // kFailed and kBackOffWaiting are not stop states, so they behave like kReady: pause leaves
  // kReady and resume leaves kRunning.
  const Case cases[] = {
      {BaseJob::kPaused, true, BaseJob::kReady, true, BaseJob::kStopRequested},
      {BaseJob::kReady, true, BaseJob::kReady, true, BaseJob::kStopRequested},
      {BaseJob::kStopRequested, false, BaseJob::kStopRequested, false, BaseJob::kStopRequested},
      {BaseJob::kStopped, false, BaseJob::kStopped, false, BaseJob::kStopped},
      {BaseJob::kRunning, true, BaseJob::kPaused, true, BaseJob::kStopRequested},
      {BaseJob::kFinished, false, BaseJob::kFinished, false, BaseJob::kStopped},
      {BaseJob::kFailed, true, BaseJob::kReady, true, BaseJob::kStopRequested},
      {BaseJob::kBackOffWaiting, true, BaseJob::kReady, true, BaseJob::kStopRequested},
  };
  testing_support::EngineRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // A fresh job per case, with its state forced again before each operation, keeps one
    // operation's result from leaking into the next check.
    ScriptedJob job(0, {{BaseJob::kDone, BaseJob::kFinished}});
    job.setState(c.from);
    EXPECT_EQ(c.paused, job.pauseJob());
    EXPECT_EQ(c.afterPause, job.state());
    job.setState(c.from);
    EXPECT_EQ(c.resumed, job.resumeJob());
    // A refused resume must leave the state exactly as it was.
    EXPECT_EQ(c.resumed ? uint32_t{BaseJob::kRunning} : c.from, job.state());
    job.setState(c.from);
    EXPECT_TRUE(job.stop());
    EXPECT_EQ(c.afterStop, job.state());
  }
}

TEST(BaseJobTest, AJobStoppedBeforeItRunsDoesNotStart) {
  ScriptedJob job(0, {{BaseJob::kDone, BaseJob::kFinished}});
  job.stop();
  EXPECT_EQ(BaseJob::kCancelled, job.execute(0));
  EXPECT_EQ(BaseJob::kStopped, job.state());
}

}  // namespace
