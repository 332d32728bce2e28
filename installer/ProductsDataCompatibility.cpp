/*
 * Forwards each compatibility-check query to the borrowed ProductsData, which answers from its
 * loaded description. Only getOSRanges does more than pass the call through.
 */
#include "installer/ProductsDataCompatibility.h"

#include "installer/ProductsData.h"

std::vector<std::string> ProductsDataCompatibility::getSortedVersions() {
  return data_.getSortedVersions();
}

bool ProductsDataCompatibility::isVersionUsable(const std::string& version) {
  return data_.isVersionUsable(version);
}

std::string ProductsDataCompatibility::getCompatibilityCheckScript(const std::string& version) {
  return data_.getCompatibilityCheckScript(version);
}

bool ProductsDataCompatibility::getOSRanges(const std::string& version,
                                            std::vector<std::string>& ranges) {
  // ProductsData appends to `ranges`, so clearing first keeps entries from an earlier call out of
  // this answer.
  ranges.clear();
  return data_.getOSRanges(version, ranges);
}

std::string ProductsDataCompatibility::getSystemRequirementURL() {
  return data_.getSystemRequirementURL();
}
