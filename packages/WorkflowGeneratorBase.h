#pragma once

#include <cstdint>
#include <vector>

// Holds the state list a workflow walks; a subclass chooses it.
class WorkflowGeneratorBase {
 public:
  virtual ~WorkflowGeneratorBase() = default;
  // True when `data` is not null; the list is left as it is.
  virtual bool generateWorkflow(void* data);
  const std::vector<int32_t>& getStateMachineForExecution() const { return states_; }

 protected:
  std::vector<int32_t> states_;
};
