#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/utils/NativeThread.h"

class CompatibilityProducts;

// The verdict of one version's compatibility script.
enum CompatibilityScriptResult : int32_t {
  SCRIPT_PASS = 0,
  SCRIPT_NO_VERDICT = 1,  // no script, a failed or stopped script, an unknown answer
  SCRIPT_FAIL_BLOCK = 2,
  SCRIPT_WARN = 3,
  SCRIPT_FAIL = 4,
};

// The answer of the whole check. The value 1 is the failure.
enum CompatibilityOutcome : int32_t {
  COMPATIBLE_LATEST = 0,  // the latest usable version, or there are no versions
  INCOMPATIBLE = 1,       // no version, or a script blocks
  COMPATIBLE_OLDER = 2,   // only an older version
};

// Whether this machine can run the product, and which version of it: walks
// the published versions newest first and settles on the newest one that
// its compatibility script (or, without one, its operating-system ranges)
// accepts. The script judges the client's facts and the hardware summary,
// which a thread of its own gathers early in the run.
//
// Owned by the application context, which creates it at construction and
// deletes it at destruction. Threads: the summary thread writes the summary;
// the workflow thread reads it only after joining that thread, so no lock.
class CompatibilityCheck {
 public:
  using Params = std::map<std::string, std::string>;

  // Long past any sound script; a script still running then is stopped and
  // gives no verdict, so it cannot hold the workflow.
  static constexpr double kScriptTimeLimitSeconds = 10;

  // `summaryLogger` (a kivo::AbstractLogger* or null) takes the summary
  // gathering's lines.
  explicit CompatibilityCheck(void* summaryLogger = nullptr,
                              double scriptTimeLimitSeconds = kScriptTimeLimitSeconds);
  // Waits for the summary thread.
  ~CompatibilityCheck();
  CompatibilityCheck(const CompatibilityCheck&) = delete;
  CompatibilityCheck& operator=(const CompatibilityCheck&) = delete;

  // Gathers the hardware summary on the summary thread (after a previous
  // one ended; answers at once, false when the thread does not start) or,
  // with `onThread` false, in the calling thread (always true).
  bool FetchHardwareSummary(bool onThread);
  // The summary thread's function; `argument` is the check.
  static void HardwareSummaryThreadProc(void* argument);

  // Runs one version's script with the client facts (`locale`) and the
  // summary, stopping it at the time limit. `failureData` (the script's
  // answer with "systemRequirementURL" of `products`) and `failingTypes`
  // are written only for an answer other than "success".
  CompatibilityScriptResult ExecuteCompatibilityScript(CompatibilityProducts& products,
                                                       const std::string& locale,
                                                       const std::string& script,
                                                       std::string& failureData,
                                                       std::string& failingTypes);
  // True when `osVersion` lies in one of `ranges` ("10.12-10.14", "10.12-",
  // "10.13.6"), or there are none. `minimumOSVersion` (passed empty) is
  // lowered to the lowest lower bound seen up to the matching range.
  static bool CheckOSRanges(const std::vector<std::string>& ranges, const std::string& osVersion,
                            std::string& minimumOSVersion);
  // The whole check, on the workflow thread. The caller passes the texts
  // and both parameter lists empty; the lists get the analytics keys (ZIR
  // in `etsParams`, ingest in `ingestParams`). `failureData` and
  // `minimumOSVersion` come only from the first usable version.
  CompatibilityOutcome CheckSystemCompatibility(CompatibilityProducts& products,
                                                const std::string& locale, std::string& failureData,
                                                std::string& minimumOSVersion, Params& etsParams,
                                                Params& ingestParams);

  // The summary as gathered; "" until then or when gathering failed.
  // Call only after the summary thread ended.
  const std::string& hardwareSummary() const { return hardwareSummary_; }

 private:
  // Where one version's walk ended.
  enum class VersionVerdict { kInstallable, kBlocked, kSkipped };

  VersionVerdict judgeByScript(CompatibilityProducts& products, const std::string& locale,
                               const std::string& version, const std::string& script, bool& latest,
                               std::string& failureData, Params& etsParams, Params& ingestParams);
  VersionVerdict judgeByRanges(CompatibilityProducts& products, const std::string& version,
                               const std::string& osVersion, bool& latest,
                               std::string& minimumOSVersion, Params& etsParams,
                               Params& ingestParams);

  void* summaryLogger_;
  double scriptTimeLimitSeconds_;
  std::string hardwareSummary_;  // written by the summary thread
  KIVOUtils::NativeThread summaryThread_{false};
};
