#pragma once

#include "packages/PDMTypes.h"

namespace oravo::PackageDownloadManager {

// What a client implements to hear of a package workflow's progress and
// errors. Called on the manager's thread with its lock held; `data` points
// into the manager's own record (PDMProgressStruct for a progress
// notification, PDMErrorStruct for an error), valid only until the manager
// next changes it, and `size` is that record's size. A receiver copies what
// it needs. The answer is ignored.
class IPdmIntercept {
 public:
  virtual int execute(const PDMInterceptType& type, const void* data, unsigned size) = 0;

 protected:
  ~IPdmIntercept() = default;
};

}  // namespace oravo::PackageDownloadManager
