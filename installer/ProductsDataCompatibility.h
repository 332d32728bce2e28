#pragma once

#include <string>
#include <vector>

#include "installer/CompatibilityProducts.h"

class ProductsData;

// The products data as the compatibility check reads it. Borrows `data`,
// which must outlive it.
class ProductsDataCompatibility : public CompatibilityProducts {
 public:
  explicit ProductsDataCompatibility(ProductsData& data) : data_(data) {}

  std::vector<std::string> getSortedVersions() override;
  bool isVersionUsable(const std::string& version) override;
  std::string getCompatibilityCheckScript(const std::string& version) override;
  bool getOSRanges(const std::string& version, std::vector<std::string>& ranges) override;
  std::string getSystemRequirementURL() override;

 private:
  ProductsData& data_;
};
