#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "packages/WorkflowGeneratorBase.h"

namespace oravo::PackageDownloadManager {

// The state list of each package operation type.
class PDMWorkflowGenerator : public WorkflowGeneratorBase {
 public:
  PDMWorkflowGenerator();
  // `data` is the AssetDownloadManager: the current list becomes the list of
  // its request's operation type, empty for a type without one. False only
  // for null data.
  bool generateWorkflow(void* data) override;

 private:
  std::map<int32_t, std::vector<int32_t>> lists_;
};

}  // namespace oravo::PackageDownloadManager
