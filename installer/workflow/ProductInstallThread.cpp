/*
 * Runs the core library's start sequence on a native thread. run logs the result. On a nonzero
 * result it reports failure code 1 and the error text QVIMStartWorkflowFailure, and on zero it
 * marks the core workflow as started in the shared state. stopAndJoin first asks the neighbours to
 * stop the core workflow and then waits, and the destructor calls it so the thread never outlives
 * this object.
 */
#include "installer/workflow/ProductInstallThread.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

}  // namespace

ProductInstallThread::ProductInstallThread(WorkflowNeighbours& neighbours,
                                           WorkflowSharedState& shared, WorkflowFailure& failure)
    : neighbours_(neighbours), shared_(shared), failure_(failure) {}

ProductInstallThread::~ProductInstallThread() { stopAndJoin(); }

void ProductInstallThread::stopAndJoin() {
  // A zero handle means no thread was created, so nothing is stopped or waited for.
  if (thread_.getHandle() == 0) return;
  // Stopping comes before the wait, so the join does not have to sit through the whole start
  // sequence.
  neighbours_.stopCoreWorkflow();
  thread_.waitForFinish();
}

bool ProductInstallThread::StartProductInstallWorkflow() {
  // While a handle exists, no second thread is created and the call still reports success.
  if (thread_.getHandle() != 0) {
    Log(kivo::WARN, "StartProductInstallWorkflow: thread (%d) is already running",
        static_cast<int>(thread_.getHandle()));
    return true;
  }
  if (!thread_.createNativeThread(&ProductInstallThread::ProductInstallThreadProc, this)) {
    Log(kivo::WARN, "%s", "failed to create a new product install workflow thread.");
    return false;
  }
  return true;
}

// Static trampoline: the object pointer arrives as the thread argument.
void ProductInstallThread::ProductInstallThreadProc(void* installation) {
  static_cast<ProductInstallThread*>(installation)->run();
}

void ProductInstallThread::run() {
  Log(kivo::INFO, "%s", "Installing product");
  const int result = neighbours_.startCoreWorkflow();
  Log(kivo::INFO, "Start QVIM workflow returned: %d", result);
  if (result != 0) {
    // The failure is reported first and then its text is set.
    failure_.onInstallFailed(1, false);
    failure_.setErrorText("QVIMStartWorkflowFailure");
    return;
  }
  shared_.setCoreWorkflowStarted(true);
}
