#pragma once

#include <cstdint>

#include "packages/WorkflowGeneratorBase.h"
#include "packages/WorkflowManagerBase.h"

namespace oravo::PackageDownloadManager {

// A position in a generator's state list. The position only moves forward
// and is never reset: a workflow started again continues where it stopped.
// Used on the manager thread under the manager's lock.
class StateExecutor {
 public:
  explicit StateExecutor(WorkflowGeneratorBase* generator) : generator_(generator) {}
  // Runs the state at the position with `manager` (not advancing): 0. At or
  // past the list's end: 1, the workflow is finished. A null manager: 0 and
  // nothing runs.
  int execute(WorkflowManagerBase* manager, void* data);
  void moveToNextStateForOutput(int);
  // 0 and the state at the position; 1 (state unchanged) past the end.
  int getCurrentState(int& state) const;

 private:
  int32_t position_ = 0;
  WorkflowGeneratorBase* generator_;
};

}  // namespace oravo::PackageDownloadManager
