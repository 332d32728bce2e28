#pragma once

namespace oravo::PackageDownloadManager {

// Carries out one state of a workflow; this base does nothing.
class WorkflowManagerBase {
 public:
  virtual ~WorkflowManagerBase() = default;
  virtual int execute(int /*state*/, void* /*data*/) { return 0; }
};

}  // namespace oravo::PackageDownloadManager
