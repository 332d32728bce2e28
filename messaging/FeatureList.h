#pragma once

#include <map>
#include <optional>
#include <string>

// The feature flags of the features document ("//feature-response/
// feature-entry"), evaluated for this installer: the Apps panel's actions
// table, the prelaunch flag and the highest desktop-app self-update version
// whose rule for the platform "osx10" holds for the running operating
// system. Logs as "QVIMMessageManager", the host it serves.
class FeatureList {
 public:
  // Action-list id -> (phase -> the "actions" element's XML); the first
  // value of an id or a phase stays.
  using ActionsTable = std::map<std::string, std::map<std::string, std::string>>;

  // A rule text split into its bounds: an empty bound is open.
  struct VersionRange {
    std::string lower;
    std::string upper;
    bool lowerInclusive = false;  // opened with "["
    bool upperInclusive = false;  // closed with "]"
  };

  // Evaluates `featuresText` for the operating-system version text
  // `osVersion`: actions add to the table, the prelaunch flag and the
  // self-update version are this text's. False, with nothing changed, when
  // the text is not XML. Malformed entries are logged and skipped.
  bool check(const std::string& featuresText, const std::string& osVersion);

  const ActionsTable& actions() const { return actions_; }
  // Set by the last prelaunch entry seen; unset keeps the run's own value.
  std::optional<bool> prelaunch() const { return prelaunch_; }
  // The last text's; "" when no self-update rule held.
  const std::string& selfUpdateVersion() const { return selfUpdateVersion_; }
  const std::string& selfUpdateFeatureId() const { return selfUpdateFeatureId_; }

  // `rule` (not empty) as "<first><lower>-<upper><last>"; without a "-", the
  // lower bound is all but the first character and the upper all but the
  // last.
  static VersionRange ParseRange(const std::string& rule);
  // Whether `osVersion` lies in `range`, compared as numeric version texts.
  static bool InRange(const VersionRange& range, const std::string& osVersion);

 private:
  void AddActions(const std::string& data);
  // The entry's self-update version when its rule holds; "" otherwise.
  static std::string SelfUpdateVersion(const std::string& data, const std::string& osVersion);

  ActionsTable actions_;
  std::optional<bool> prelaunch_;
  std::string selfUpdateVersion_;
  std::string selfUpdateFeatureId_;
};
