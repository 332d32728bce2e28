/*
 * Parses a feature-response XML document and evaluates each feature-entry. Action-list entries
 * fill a nested id-and-phase table, the prelaunch entry sets an optional flag, and enabled
 * self-update entries are checked against the running operating-system version. check drives
 * everything. AddActions parses an entry's XML data, while SelfUpdateVersion parses its JSON data,
 * splits the "osx10" rule with ParseRange and tests it with InRange. Each successful check
 * replaces the self-update result, but the actions table only grows across calls.
 */
#include "messaging/FeatureList.h"

#include <json/json.h>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"

namespace {

constexpr char kComponent[] = "QVIMMessageManager";
constexpr char kAppsActions[] = "com.oravo.kivo.oqv.v1.appsActions";
constexpr char kPrelaunch[] = "com.oravo.kivo.diz.v1.prelaunchADS";
constexpr char kSelfUpdate[] = "com.oravo.qvd.update";
constexpr char kPlatform[] = "osx10";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

using KIVOUtils::XMLParser;

// A missing attribute yields "", so an entry without an id matches none of the known features.
std::string Attribute(const std::map<std::string, std::string>& attributes,
                      const std::string& name) {
  const auto found = attributes.find(name);
  return found != attributes.end() ? found->second : "";
}

}  // namespace

bool FeatureList::check(const std::string& featuresText, const std::string& osVersion) {
  XMLParser features;
  // Returning before the clears keeps the previous self-update result when the text is not XML.
  if (!features.initWithXMLString(featuresText)) return false;
  selfUpdateVersion_.clear();
  selfUpdateFeatureId_.clear();
  int count = 0;
  // A null list or a count of 0 skips the loop, leaving the self-update result empty.
  void* entries = features.getNodeListForXQuery("//feature-response/feature-entry", &count);
  std::string bestVersion, bestId;
  for (int i = 0; entries != nullptr && i < count; ++i) {
    void* entry = features.getNodeAtIndexFromNodeList(entries, i);
    const auto attributes = features.getAttrsMapOfNode(entry);
    const std::string id = Attribute(attributes, "id");
    const std::string state = Attribute(attributes, "state");
    const auto children = features.getMapFromNode(entry);
    const auto dataChild = children.find("data");
    const std::string data = dataChild != children.end() ? dataChild->second : "";
    // Action lists are taken whatever the entry's state is.
    if (id == kAppsActions) AddActions(data);
    if (id == kPrelaunch) {
      Log(kivo::INFO, "Got prelaunch feature flag: %s", state.c_str());
      // Only the exact text "ENABLED" gives true; any other state, "enabled" included, gives
      // false. A later prelaunch entry overwrites an earlier one.
      prelaunch_ = state == "ENABLED";
    }
    // This is a substring match, so an id with text before or after kSelfUpdate also counts as a
    // self-update entry.
    if (id.find(kSelfUpdate) == std::string::npos) continue;
    if (state != "ENABLED") {
      Log(kivo::INFO, "Update feature flag is disabled: %s", id.c_str());
      continue;
    }
    const std::string version = SelfUpdateVersion(data, osVersion);
    if (version.empty()) continue;
    Log(kivo::TRACE, "Inside checkFeatureList | Feature compatible with SUVersion:(%s)",
        version.c_str());
    // Only a result of 1 (the new version ranks higher) replaces the best, so between equal
    // versions the earlier entry stays.
    if (!bestVersion.empty() &&
        StringUtils::CompareNumericalVersionStrings(version, bestVersion) != 1)
      continue;
    Log(kivo::TRACE,
        "Inside checkFeatureList | Updating highestCompatibleSelfUpdateVersion with:(%s)",
        version.c_str());
    bestVersion = version;
    bestId = id;
  }
  if (!bestVersion.empty())
    Log(kivo::INFO, "Inside checkFeatureList | SelfUpdateVersion found for user: %s for feature:%s",
        bestVersion.c_str(), bestId.c_str());
  selfUpdateVersion_ = bestVersion;
  selfUpdateFeatureId_ = bestId;
  return true;
}

void FeatureList::AddActions(const std::string& data) {
  XMLParser lists;
  if (!lists.initWithXMLString(data)) return;
  int count = 0;
  // Each actionList is re-parsed from its own XML so that the "//actions" query below finds only
  // that list's actions, not those of every list in the document.
  void* nodes = lists.getNodeListForXQuery("//actionLists/actionList", &count);
  for (int i = 0; nodes != nullptr && i < count; ++i) {
    void* list = lists.getNodeAtIndexFromNodeList(nodes, i);
    std::string listXml;
    if (!lists.getXMLStringOfNode(list, listXml)) continue;
    XMLParser actionList;
    if (!actionList.initWithXMLString(listXml)) continue;
    std::map<std::string, std::string> phases;
    int actionCount = 0;
    void* actions = actionList.getNodeListForXQuery("//actions", &actionCount);
    for (int j = 0; actions != nullptr && j < actionCount; ++j) {
      void* action = actionList.getNodeAtIndexFromNodeList(actions, j);
      std::string actionXml;
      if (!actionList.getXMLStringOfNode(action, actionXml)) continue;
      // emplace keeps the first value of a phase, so a repeated phase is dropped. An actions
      // element without a phase is stored under "".
      phases.emplace(Attribute(actionList.getAttrsMapOfNode(action), "phase"), actionXml);
    }
    // A later list with an id already present is dropped whole, with all of its phases.
    actions_.emplace(Attribute(lists.getAttrsMapOfNode(list), "id"), std::move(phases));
  }
}

std::string FeatureList::SelfUpdateVersion(const std::string& data, const std::string& osVersion) {
  Json::Value feature;
  // The data must parse as a JSON object; an array or a scalar is treated like unparsable text.
  if (!KIVOUtils::JsonUtils::Parse(data, feature) || !feature.isObject()) {
    Log(kivo::WARN, "%s", "Inside checkFeatureList | Unable to parse featureJsonStr");
    return "";
  }
  const std::string version =
      KIVOUtils::JsonUtils::ScalarText(KIVOUtils::JsonUtils::FindMember(feature, "version"));
  if (version.empty()) {
    Log(kivo::WARN, "%s", "Inside checkFeatureList | version is missing from featureValue");
    return "";
  }
  const Json::Value* rules = KIVOUtils::JsonUtils::FindMember(feature, "rules");
  if (rules == nullptr || rules->isNull()) {
    Log(kivo::WARN, "%s", "Inside checkFeatureList | RulesNode is missing from featureValue");
    return "";
  }
  // The rule must be scalar text under the platform key; a missing or non-scalar value gives ""
  // and skips the entry.
  const std::string rule =
      KIVOUtils::JsonUtils::ScalarText(KIVOUtils::JsonUtils::FindMember(*rules, kPlatform));
  if (rule.empty()) {
    Log(kivo::TRACE, "Inside checkFeatureList | No rule is defined for current platform:(%s)",
        kPlatform);
    return "";
  }
  const VersionRange range = ParseRange(rule);
  Log(kivo::TRACE,
      "Inside checkFeatureList | LowerBound:(%s) UpperBound:(%s) lowerBoundInclusive:(%d) "
      "upperBoundInclusive:(%d)",
      range.lower.c_str(), range.upper.c_str(), range.lowerInclusive ? 1 : 0,
      range.upperInclusive ? 1 : 0);
  return InRange(range, osVersion) ? version : "";
}

FeatureList::VersionRange FeatureList::ParseRange(const std::string& rule) {
  VersionRange range;
  if (rule.empty()) return range;
  // Inclusivity rests only on the first and last characters: anything other than '[' or ']' makes
  // that bound exclusive.
  range.lowerInclusive = rule.front() == '[';
  range.upperInclusive = rule.back() == ']';
  const size_t dash = rule.find('-');
  if (dash == std::string::npos) {
    // Without a dash, "[10.13]" gives the lower bound "10.13]" and the upper bound "[10.13".
    range.lower = rule.substr(1);
    range.upper = rule.substr(0, rule.size() - 1);
    return range;
  }
  // For "[10.12-10.14)" the dash is at index 6, so lower is substr(1, 5) = "10.12" and upper is
  // substr(7, 13 - 6 - 2) = "10.14". For "[-10.14]" the dash is at index 1, so lower = substr(1,
  // 0) is empty and that end is open.
  if (dash > 0) range.lower = rule.substr(1, dash - 1);
  // The last character closes the range, unless it is the dash itself.
  if (dash + 1 < rule.size()) range.upper = rule.substr(dash + 1, rule.size() - dash - 2);
  return range;
}

bool FeatureList::InRange(const VersionRange& range, const std::string& osVersion) {
  // a is -1 when the lower bound ranks below osVersion, and b is -1 when osVersion ranks below the
  // upper bound. An empty bound is given -1 so that it always passes.
  const int a = range.lower.empty()
                    ? -1
                    : StringUtils::CompareNumericalVersionStrings(range.lower, osVersion);
  const int b = range.upper.empty()
                    ? -1
                    : StringUtils::CompareNumericalVersionStrings(osVersion, range.upper);
  Log(kivo::TRACE, "Inside checkFeatureList | LowerBoundResult:(%d) UpperBoundResult:(%d)", a, b);
  // With "[10.12-10.14)" and osVersion "10.14", b is 0 but the upper bound is exclusive, so the
  // version is out of range.
  return (a == -1 || (a == 0 && range.lowerInclusive)) &&
         (b == -1 || (b == 0 && range.upperInclusive));
}
