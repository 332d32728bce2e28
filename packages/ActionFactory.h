#pragma once

#include <memory>
#include <string>

#include "packages/ActionBase.h"

namespace oravo::PackageDownloadManager {

// Makes an asset's actions from their "action" elements.
class ActionFactory {
 public:
  virtual ~ActionFactory() = default;

  // The initialised action the element's "name" selects (only "extract" is
  // known); null when the element is unusable or names no known action.
  virtual std::unique_ptr<ActionBase> create(const std::string& actionXml);
};

}  // namespace oravo::PackageDownloadManager
