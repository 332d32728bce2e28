#pragma once

#include <memory>
#include <string>

#include "packages/ValidatorBase.h"

namespace oravo::PackageDownloadManager {

// Makes validators: by algorithm name, or read from validation data.
class ValidatorFactory {
 public:
  virtual ~ValidatorFactory() = default;

  // A validator initialised from the validation data at the path; null when
  // the document cannot be read, names no or an unknown algorithm, or fails
  // a rule of ValidatorBase::initialize.
  virtual std::unique_ptr<ValidatorBase> createFromPath(const std::string& validationXmlPath);
  // An empty validator of the algorithm ("TYPE1": MD5); null for any other.
  virtual std::unique_ptr<ValidatorBase> createFromType(const std::string& algorithm);
};

}  // namespace oravo::PackageDownloadManager
