/*
 * Walks a generator's state list by an index. `execute` runs the state at the index through the
 * manager, `moveToNextStateForOutput` advances the index, and `getCurrentState` reads the state
 * there. Both reads return 1 once the index has left the list.
 */
#include "packages/StateExecutor.h"

#include <cstddef>

namespace oravo::PackageDownloadManager {

int StateExecutor::execute(WorkflowManagerBase* manager, void* data) {
  if (manager == nullptr) return 0;
  const auto& states = generator_->getStateMachineForExecution();
  if (position_ < 0 || static_cast<size_t>(position_) >= states.size()) return 1;
  (void)manager->execute(states[static_cast<size_t>(position_)], data);
  return 0;
}

void StateExecutor::moveToNextStateForOutput(int) { ++position_; }

int StateExecutor::getCurrentState(int& state) const {
  const auto& states = generator_->getStateMachineForExecution();
  if (position_ < 0 || static_cast<size_t>(position_) >= states.size()) return 1;
  state = states[static_cast<size_t>(position_)];
  return 0;
}

}  // namespace oravo::PackageDownloadManager
