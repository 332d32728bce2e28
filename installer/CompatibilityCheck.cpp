/*
 * Decides which product version this machine can install. CheckSystemCompatibility walks the
 * sorted versions, skips unusable ones and judges each one by its script or, without a script, by
 * its OS ranges. The first version judged installable ends the walk, and a blocking script ends it
 * with INCOMPATIBLE. Script runs first join the hardware-summary thread, because the summary is
 * one of the script's arguments. Each analytics fact is written into the ZIR and ingest maps
 * together.
 */
#include "installer/CompatibilityCheck.h"

#include <json/value.h>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/HardwareSummary.h"
#include "foundation/utils/JSUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/StringUtils.h"
#include "installer/CompatibilityProducts.h"

namespace {

using KIVOUtils::JsonUtils;
using Params = CompatibilityCheck::Params;

constexpr char kComponent[] = "CompatibilityCheck";
// The JavaScript function in the script that is called with the client facts and the summary.
constexpr char kScriptFunction[] = "checkCompatibility";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The text member `name` (any ASCII case); "" when absent or not a text.
std::string Text(const Json::Value& object, const char* name) {
  const Json::Value* member = JsonUtils::FindMember(object, name);
  return member != nullptr && member->isString() ? member->asString() : "";
}

// The script's first argument: one line of JSON and a newline.
std::string ClientInformation(const std::string& locale) {
  Json::Value client(Json::objectValue);
  client["context"] = "DIZ";
  client["locale"] = StringUtils::NativeToUTF8(locale);
  return JsonUtils::WriteCompact(client) + "\n";
}

// The "type" of each "failingList" entry joined by " ,"; an entry without a
// text type counts as an empty one.
std::string FailingTypes(const Json::Value& answer) {
  // Example: [{"type":"a"},{}] gives "a ,", because an entry without a text type adds an empty
  // piece.
  const Json::Value* list = JsonUtils::FindMember(answer, "failingList");
  if (list == nullptr || !list->isArray()) return "";
  std::vector<std::string> types;
  for (const Json::Value& entry : *list) types.push_back(Text(entry, "type"));
  return StringUtils::CombineStrings(types, " ,");
}

// The verdict of an answer other than "success".
CompatibilityScriptResult VerdictOf(const Json::Value& answer) {
  // "success" is handled by the caller. "warn" gives WARN; "fail" gives FAIL_BLOCK only when
  // "action" is "block", else FAIL; any other or missing result gives no verdict.
  const std::string result = Text(answer, "checkResult");
  if (result == "warn") return SCRIPT_WARN;
  if (result != "fail") return SCRIPT_NO_VERDICT;
  return Text(answer, "action") == "block" ? SCRIPT_FAIL_BLOCK : SCRIPT_FAIL;
}

std::string CurrentOSVersionText() {
  KIVOUtils::OSUtils::OSVersion version;
  std::string text;
  if (KIVOUtils::OSUtils::GetCurrentOSVersion(version))
    KIVOUtils::OSUtils::GetOSVersionStringFromOSVersion(version, text);
  return text;
}

// The callers read 1 as a later than b, -1 as earlier and 0 as equal.
int Compare(const std::string& a, const std::string& b) {
  return StringUtils::CompareNumericalVersionStrings(a, b);
}

void LowerMinimum(std::string& minimum, const std::string& low) {
  // Keeps the current minimum unless it is later than `low`. Example: minimum "10.13" and low
  // "10.12" compare as 1, so the minimum becomes "10.12"; an empty minimum always takes `low`.
  if (!minimum.empty() && Compare(minimum, low) != 1) return;
  minimum = low;
  Log(kivo::DEBUG, "Updating minimumOSVersionRequired to: %s", low.c_str());
}

bool RangeMatches(const std::string& range, const std::string& osVersion, std::string& minimum) {
  std::vector<std::string> pieces;
  StringUtils::SplitStrings(pieces, range, "-");
  // A single version is an exact match, and it still counts as a lower bound for the minimum.
  if (pieces.size() == 1) {
    LowerMinimum(minimum, pieces[0]);
    return Compare(osVersion, pieces[0]) == 0;
  }
  const std::string& low = pieces[0];
  const std::string& high = pieces[1];
  // An empty low bound ("-10.14") records no minimum and accepts everything up to the high bound;
  // an empty high bound ("10.12-") has no upper limit.
  if (!low.empty()) LowerMinimum(minimum, low);
  if (!low.empty() && Compare(osVersion, low) < 0) return false;
  return high.empty() || Compare(osVersion, high) <= 0;
}

// The ZIR list and the ingest list, written together.
void Set(Params& ets, Params& ingest, const std::string& etsKey, const std::string& ingestKey,
         const std::string& value) {
  ets[etsKey] = value;
  ingest[ingestKey] = value;
}

void Append(Params& ets, Params& ingest, const std::string& etsKey, const std::string& ingestKey,
            const std::string& value) {
  // std::map's operator[] starts a missing key as "", so the first append creates the entry.
  ets[etsKey] += value;
  ingest[ingestKey] += value;
}

void SetFailingTypes(Params& ets, Params& ingest, const std::string& version,
                     const std::string& types) {
  std::string underscored = version;
  // Example: version "21.0" gives the keys "failingParams_21_0" and "qvi.failing_params_21_0".
  StringUtils::Replace(underscored, ".", "_");
  Set(ets, ingest, "failingParams_" + underscored, "qvi.failing_params_" + underscored, types);
}

}  // namespace

CompatibilityCheck::CompatibilityCheck(void* summaryLogger, double scriptTimeLimitSeconds)
    : summaryLogger_(summaryLogger), scriptTimeLimitSeconds_(scriptTimeLimitSeconds) {}

// Joins the thread so it cannot write hardwareSummary_ into a destroyed check.
CompatibilityCheck::~CompatibilityCheck() { summaryThread_.waitForFinish(); }

bool CompatibilityCheck::FetchHardwareSummary(bool onThread) {
  if (onThread) {
    // Joins any earlier summary thread first, so two threads never write hardwareSummary_ at once.
    summaryThread_.waitForFinish();
    pthread_t handle = 0;
    // A zero handle also counts as a failed start.
    if (!summaryThread_.createNativeThread(&HardwareSummaryThreadProc, this, &handle) ||
        handle == 0) {
      Log(kivo::WARN, "failed to create a new Fetch Hardware Summary Workflow thread.");
      return false;
    }
    return true;
  }
  Log(kivo::INFO, "Fetching Hardware Summary");
  // A failed fetch is only logged; the answer is still true.
  if (!KIVOUtils::HardwareUtils::FetchHardwareSummary(hardwareSummary_, summaryLogger_, nullptr))
    Log(kivo::ERROR, "Failed to get HardwareUtils JSON");
  Log(kivo::INFO, "Fetching Hardware Summary done");
  return true;
}

void CompatibilityCheck::HardwareSummaryThreadProc(void* argument) {
  static_cast<CompatibilityCheck*>(argument)->FetchHardwareSummary(false);
}

CompatibilityScriptResult CompatibilityCheck::ExecuteCompatibilityScript(
    CompatibilityProducts& products, const std::string& locale, const std::string& script,
    std::string& failureData, std::string& failingTypes) {
  Log(kivo::TRACE, "Waiting to executing script for hardware checks");
  // The join is what makes reading hardwareSummary_ without a lock sound.
  summaryThread_.waitForFinish();
  if (script.empty()) {
    Log(kivo::WARN, "Empty compatibilityCheckScript. Skipping check.");
    return SCRIPT_NO_VERDICT;
  }
  const std::string client = ClientInformation(locale);
  Log(kivo::INFO, "clientInfoJsonString: %s:", client.c_str());
  Log(kivo::TRACE, "Executing script for hardware checks");
  std::string returned;
  bool timedOut = false;
  // A failed or timed-out run gives no verdict, so the script never holds the workflow.
  if (!KIVOUtils::JSUtils::executeJSFunctionWithTimeLimit(
          script, kScriptFunction, {client, hardwareSummary_}, scriptTimeLimitSeconds_, returned,
          timedOut, nullptr)) {
    if (timedOut)
      Log(kivo::WARN,
          "Script execution for checking system requirements was stopped after %g s. Assuming "
          "system requirements are satisfied",
          scriptTimeLimitSeconds_);
    else
      Log(kivo::WARN,
          "Script execution for checking system requirements has failed. Assuming system "
          "requirements are satisfied");
    return SCRIPT_NO_VERDICT;
  }
  Log(kivo::INFO,
      "Script execution for checking system requirements has succeeded with result: %s.",
      returned.c_str());
  Json::Value answer;
  // Unparseable text or a non-object answer gives no verdict.
  if (!JsonUtils::Parse(returned, answer) || !answer.isObject()) return SCRIPT_NO_VERDICT;
  // A passing answer returns before failureData or failingTypes are written.
  if (Text(answer, "checkResult") == "success") return SCRIPT_PASS;
  answer["systemRequirementURL"] = products.getSystemRequirementURL();
  failureData = JsonUtils::WriteCompact(answer) + "\n";
  Log(kivo::INFO, "New json as a result of js execution and sys Requiremnt url: %s.",
      failureData.c_str());
  failingTypes = FailingTypes(answer);
  return VerdictOf(answer);
}

// Example: ranges "10.12-10.14" and "10.15-" with OS "10.11" both fail, so the answer is false and
// the minimum is "10.12", because "10.15" does not lower it.
bool CompatibilityCheck::CheckOSRanges(const std::vector<std::string>& ranges,
                                       const std::string& osVersion,
                                       std::string& minimumOSVersion) {
  if (ranges.empty()) {
    Log(kivo::INFO, "No range list to check. So assuming it to satisfy OS Requirements");
    return true;
  }
  for (const std::string& range : ranges) {
    Log(kivo::DEBUG, "Checking for Range is: %s", range.c_str());
    // Empty range texts are skipped; the first match returns, so later ranges never lower the
    // minimum.
    if (range.empty() || !RangeMatches(range, osVersion, minimumOSVersion)) continue;
    Log(kivo::DEBUG, "Validated Range is: %s", range.c_str());
    return true;
  }
  return false;
}

CompatibilityOutcome CompatibilityCheck::CheckSystemCompatibility(
    CompatibilityProducts& products, const std::string& locale, std::string& failureData,
    std::string& minimumOSVersion, Params& etsParams, Params& ingestParams) {
  const std::string osVersion = CurrentOSVersionText();
  const std::vector<std::string> versions = products.getSortedVersions();
  if (versions.empty()) {
    Log(kivo::INFO, "Product Version List is empty. So returning true for OS Checks");
    return COMPATIBLE_LATEST;
  }
  bool latest = true;
  for (const std::string& version : versions) {
    // Unusable versions leave `latest` true, so the first usable version counts as the latest.
    if (!products.isVersionUsable(version)) continue;
    if (latest)
      Set(etsParams, ingestParams, "latestApplicableVersion", "qvi.latest_applicable_version",
          version);
    Log(kivo::DEBUG, "Getting CompatibilityCheckScript for version '%s'", version.c_str());
    const std::string script = products.getCompatibilityCheckScript(version);
    const VersionVerdict verdict = script.empty()
                                       ? judgeByRanges(products, version, osVersion, latest,
                                                       minimumOSVersion, etsParams, ingestParams)
                                       : judgeByScript(products, locale, version, script, latest,
                                                       failureData, etsParams, ingestParams);
    // A blocking script ends the whole walk; older versions are not tried.
    if (verdict == VersionVerdict::kBlocked) return INCOMPATIBLE;
    if (verdict == VersionVerdict::kSkipped) continue;
    Set(etsParams, ingestParams, "versionGettingInstalled", "qvi.version_getting_installed",
        version);
    if (latest) {
      Log(kivo::INFO, "Latest product version '%s' can be installed", version.c_str());
      return COMPATIBLE_LATEST;
    }
    Log(kivo::INFO, "Previous product version '%s' can be installed", version.c_str());
    return COMPATIBLE_OLDER;
  }
  Log(kivo::WARN, "All the versions are incompatibile. Showing Error.");
  return INCOMPATIBLE;
}

CompatibilityCheck::VersionVerdict CompatibilityCheck::judgeByScript(
    CompatibilityProducts& products, const std::string& locale, const std::string& version,
    const std::string& script, bool& latest, std::string& failureData, Params& etsParams,
    Params& ingestParams) {
  std::string data;
  std::string types;
  // WARN and FAIL both fall to the default case and skip this version for older ones.
  switch (ExecuteCompatibilityScript(products, locale, script, data, types)) {
    case SCRIPT_PASS:
      return VersionVerdict::kInstallable;
    case SCRIPT_NO_VERDICT:
      // A script that cannot run never holds an installation back.
      Log(kivo::WARN, "Some error occured while executing script");
      // A run without a verdict lets the version install, but it is flagged in both maps.
      Set(etsParams, ingestParams, "executionError", "qvi.execution_error", "true");
      return VersionVerdict::kInstallable;
    case SCRIPT_FAIL_BLOCK:
      Log(kivo::WARN, "Current system is incompatibile for version '%s'. Showing error.",
          version.c_str());
      Append(etsParams, ingestParams, "versionBlocking", "qvi.version_blocking", version);
      SetFailingTypes(etsParams, ingestParams, version, types);
      // Only the first usable version's answer becomes failureData, because `latest` is cleared
      // once a version is skipped.
      if (latest) failureData = data;
      return VersionVerdict::kBlocked;
    default:
      Log(kivo::WARN,
          "Current system is incompatibile for version '%s'. Checking previous versions.",
          version.c_str());
      Append(etsParams, ingestParams, "versionsSkippedDueToScript",
             "qvi.versions_skipped_due_to_script", version + ",");
      SetFailingTypes(etsParams, ingestParams, version, types);
      if (latest) failureData = data;
      latest = false;
      return VersionVerdict::kSkipped;
  }
}

CompatibilityCheck::VersionVerdict CompatibilityCheck::judgeByRanges(
    CompatibilityProducts& products, const std::string& version, const std::string& osVersion,
    bool& latest, std::string& minimumOSVersion, Params& etsParams, Params& ingestParams) {
  Log(kivo::INFO, "CompatibilityCheckScript not present for version '%s'. Getting OS Range List.",
      version.c_str());
  std::vector<std::string> ranges;
  // Ranges that cannot be read are treated as none, and CheckOSRanges accepts a version with no
  // ranges.
  if (!products.getOSRanges(version, ranges)) ranges.clear();
  std::string minimum;
  if (CheckOSRanges(ranges, osVersion, minimum)) return VersionVerdict::kInstallable;
  Append(etsParams, ingestParams, "versionsSkippedDueToOSRange",
         "qvi.versions_skipped_due_to_os_range", version + ",");
  if (!latest) {
    Log(kivo::WARN,
        "Current OS '%s' is incompatibile for version '%s'. Checking previous versions.",
        osVersion.c_str(), version.c_str());
  } else if (Compare(osVersion, minimum) == -1) {
    Log(kivo::WARN,
        "Current OS '%s' is incompatibile for version '%s'. Minimum required OS is '%s'. "
        "Checking previous versions.",
        osVersion.c_str(), version.c_str(), minimum.c_str());
    minimumOSVersion = minimum;
  } else {
    Log(kivo::WARN,
        "Current OS '%s' is incompatibile for version '%s' and it lies in between required OS "
        "ranges. Checking previous versions.",
        osVersion.c_str(), version.c_str());
  }
  // Later versions in the walk are older ones, so none of them counts as the latest.
  latest = false;
  return VersionVerdict::kSkipped;
}
