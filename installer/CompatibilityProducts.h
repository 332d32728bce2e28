#pragma once

#include <string>
#include <vector>

// What the compatibility check reads of the product's published versions.
// The products data answers it in the product; tests hand the check a fake.
class CompatibilityProducts {
 public:
  virtual ~CompatibilityProducts() = default;

  // Every version, newest first; empty when none is known.
  virtual std::vector<std::string> getSortedVersions() = 0;
  // False for a version that must not be offered (disabled, or no build for
  // the run's language).
  virtual bool isVersionUsable(const std::string& version) = 0;
  // The version's compatibility script; "" when it has none.
  virtual std::string getCompatibilityCheckScript(const std::string& version) = 0;
  // The version's operating-system ranges; false, `ranges` empty, when none.
  virtual bool getOSRanges(const std::string& version, std::vector<std::string>& ranges) = 0;
  // The link to the product's system requirements; "" when none.
  virtual std::string getSystemRequirementURL() = 0;
};
