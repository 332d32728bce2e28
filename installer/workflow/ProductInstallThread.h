#pragma once

#include "foundation/utils/NativeThread.h"

class WorkflowFailure;
class WorkflowNeighbours;
class WorkflowSharedState;

// Starts the product's installation through the core library on a thread of
// its own while the workflow waits in INSTALLING_PRODUCT: the core library's
// start sequence runs there, and its outcome decides whether the run's end
// finalizes the core library. Runs in the unelevated parent.
//
// Threads: started and joined on the workflow thread (joined also on the
// main thread at the end of the run).
class ProductInstallThread {
 public:
  // Everything given outlives this object.
  ProductInstallThread(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                       WorkflowFailure& failure);
  // Stops and joins the thread.
  ~ProductInstallThread();
  ProductInstallThread(const ProductInstallThread&) = delete;
  ProductInstallThread& operator=(const ProductInstallThread&) = delete;

  // True when the thread started or already runs; false, logged, when it
  // cannot be created.
  bool StartProductInstallWorkflow();
  static void ProductInstallThreadProc(void* installation);
  // Asks the start sequence to end early and joins the thread.
  void stopAndJoin();

 private:
  void run();

  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
  WorkflowFailure& failure_;
  KIVOUtils::NativeThread thread_{false};
};
