/*
 * Builds validators. createFromPath reads the algorithm name from the validation document and
 * makes the matching validator through createFromType. It then has that validator read the same
 * document for its digests. Any failure along the way gives null.
 */
#include "packages/ValidatorFactory.h"

#include "foundation/utils/XMLParser.h"
#include "packages/MD5Validator.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {
constexpr char kField[] = "ValidatorFactory";
}

std::unique_ptr<ValidatorBase> ValidatorFactory::createFromPath(
    const std::string& validationXmlPath) {
  KIVOUtils::XMLParser document;
  std::string algorithm;
  // The document is parsed here only to learn the algorithm name; initialize below opens the path
  // again on its own.
  if (!document.initWithXMLPath(validationXmlPath) ||
      !document.stringValueForXQuery("//validationInfo/algorithm", algorithm))
    return nullptr;
  std::unique_ptr<ValidatorBase> validator = createFromType(algorithm);
  if (validator == nullptr) return nullptr;
  if (!validator->initialize(validationXmlPath)) {
    PackageLog::Warn(kField, "Validator could not be initialized");
    return nullptr;
  }
  return validator;
}

std::unique_ptr<ValidatorBase> ValidatorFactory::createFromType(const std::string& algorithm) {
  if (algorithm == "TYPE1") return std::make_unique<MD5Validator>();
  PackageLog::Warn(kField, "Validator type (%s) is not defined", algorithm.c_str());
  return nullptr;
}

}  // namespace oravo::PackageDownloadManager
