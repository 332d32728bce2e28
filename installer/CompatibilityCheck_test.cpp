/*
 * Drives CompatibilityCheck through its public calls. A table of products documents is built as
 * XML by ProductsDocument and parsed by the real ProductsData, and each case checks what
 * CheckSystemCompatibility returns: the outcome, failure data, minimum OS, both analytics lists
 * and one log line. FakeProducts is used where a test must see which scripts were read. Each
 * script is a small checkCompatibility function whose JSON answer selects the verdict path. The
 * ingest list is never written per case; IngestParams derives it from the expected ZIR list, so
 * every case requires both lists to carry the same values.
 */
#include "installer/CompatibilityCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/ConsoleUser.h"
#include "installer/CompatibilityProducts.h"
#include "installer/ProductsData.h"
#include "installer/ProductsDataCompatibility.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using Params = CompatibilityCheck::Params;
using testing_support::ComponentLogCapture;
using testing_support::TempRoot;

// Every generated products document carries this as systemRequirementURL, and kWarnData, kFailData
// and kBlockData repeat it verbatim, so they must change together.
constexpr char kRequirementURL[] = "https://requirements.test/product";
// Short, so the looping script ends the test quickly.
constexpr double kTimeLimitSeconds = 0.2;

// One published version as the products document describes it.
struct Version {
  std::string version;
  // Empty leaves the compatibilityCheckScript entry out of the document entirely.
  std::string script;
  // Each entry becomes one <range> element; an empty list gives an empty operatingSystem element.
  std::vector<std::string> ranges;
  // False adds an isVersionDisabled entry of TRUE to the document and makes FakeProducts report
  // the version unusable.
  bool usable = true;
};

// Answers from the Version list in the order given, so callers must list versions newest first, as
// getSortedVersions promises.
class FakeProducts : public CompatibilityProducts {
 public:
  explicit FakeProducts(std::vector<Version> versions) : versions_(std::move(versions)) {}

  std::vector<std::string> getSortedVersions() override {
    std::vector<std::string> list;
    for (const Version& v : versions_) list.push_back(v.version);
    return list;
  }
  bool isVersionUsable(const std::string& version) override { return find(version).usable; }
  std::string getCompatibilityCheckScript(const std::string& version) override {
    scriptsRead.push_back(version);
    return find(version).script;
  }
  // Returns false exactly when the version has no ranges, leaving `ranges` empty then, as the
  // interface requires.
  bool getOSRanges(const std::string& version, std::vector<std::string>& ranges) override {
    ranges = find(version).ranges;
    return !ranges.empty();
  }
  std::string getSystemRequirementURL() override { return kRequirementURL; }

  // Versions in the order their scripts were requested, repeats kept.
  std::vector<std::string> scriptsRead;

 private:
  // Matches by exact string equality and takes the first match.
  const Version& find(const std::string& version) const {
    return *std::find_if(versions_.begin(), versions_.end(),
                         [&](const Version& v) { return v.version == version; });
  }
  std::vector<Version> versions_;
};

// Replaces the five XML special characters so script text survives inside <value>: for example,
// a<b && c becomes a&lt;b &amp;&amp; c. All other bytes pass through unchanged.
std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string Entry(const std::string& key, const std::string& value) {
  // Only the value is escaped; the key goes unescaped between single quotes, so a key must not
  // contain a quote.
  return "<custom-entry key='" + key + "'><value>" + XmlEscaped(value) + "</value></custom-entry>";
}

// The products service's description of `versions`.
std::string ProductsDocument(const std::vector<Version>& versions) {
  // Every version gets the same platform id and requirement URL. Script and disabled entries are
  // omitted, not emptied, when unneeded.
  std::string products;
  for (const Version& v : versions) {
    std::string ranges;
    for (const std::string& range : v.ranges) ranges += "<range>" + range + "</range>";
    products += "<product version='" + v.version +
                "'><platforms><platform id='osx10-64'><systemCompatibility><operatingSystem>" +
                ranges + "</operatingSystem></systemCompatibility></platform></platforms>" +
                "<custom-data>" + Entry("systemRequirementURL", kRequirementURL) +
                (v.script.empty() ? "" : Entry("compatibilityCheckScript", v.script)) +
                (v.usable ? "" : Entry("isVersionDisabled", "TRUE")) + "</custom-data></product>";
  }
  return "<channels><channel><products>" + products + "</products></channel></channels>";
}

// Wraps an object literal in a checkCompatibility that returns it as JSON text, the form the check
// parses. kThrows, kLoops and kNotAnObject bypass it to reach the error paths.
std::string Answering(const std::string& object) {
  return "function checkCompatibility(client, summary) { return JSON.stringify(" + object + "); }";
}

const std::string kPass = Answering("{checkResult: 'success'}");
// Per the cases below, 'success' passes, 'warn' and 'fail' with action 'warn' skip to an older
// version, and action 'block' stops the walk.
const std::string kWarn = Answering("{checkResult: 'warn', failingList: [{type: 'ram'}]}");
const std::string kFail = Answering("{checkResult: 'fail', action: 'warn'}");
const std::string kBlock = Answering(
    "{checkResult: 'fail', action: 'block', failingList: [{type: 'ram'}, {type: 'gpu'}]}");
const std::string kThrows = "function checkCompatibility() { throw new Error('broken'); }";
const std::string kLoops = "function checkCompatibility() { while (true) {} }";
// The verdict is matched case-sensitively: the case using this script expects an execution error,
// not a pass.
const std::string kCapitalSuccess = Answering("{checkResult: 'Success'}");
// Returns a JSON array as text rather than an object, which the case below expects to end as an
// execution error.
const std::string kNotAnObject = "function checkCompatibility() { return '[1]'; }";

// Expected failure data is the script's object with its keys sorted, systemRequirementURL added,
// and a trailing newline. Only the first failing version's data survives: in 'every script fails',
// kFailData from 22.0 is expected, not kWarnData from 21.0.
const std::string kWarnData =
    "{\"checkResult\":\"warn\",\"failingList\":[{\"type\":\"ram\"}],"
    "\"systemRequirementURL\":\"https://requirements.test/product\"}\n";
const std::string kFailData =
    "{\"action\":\"warn\",\"checkResult\":\"fail\","
    "\"systemRequirementURL\":\"https://requirements.test/product\"}\n";
const std::string kBlockData =
    "{\"action\":\"block\",\"checkResult\":\"fail\",\"failingList\":[{\"type\":\"ram\"},"
    "{\"type\":\"gpu\"}],\"systemRequirementURL\":\"https://requirements.test/product\"}\n";

// The ingest list holds the ZIR list's values under its own keys.
Params IngestParams(const Params& ets) {
  // Every ZIR key a case expects must be in this map or carry the failingParams_ prefix; at()
  // throws for any other key, failing the test.
  const std::map<std::string, std::string> keys = {
      {"latestApplicableVersion", "qvi.latest_applicable_version"},
      {"versionGettingInstalled", "qvi.version_getting_installed"},
      {"versionsSkippedDueToScript", "qvi.versions_skipped_due_to_script"},
      {"versionsSkippedDueToOSRange", "qvi.versions_skipped_due_to_os_range"},
      {"versionBlocking", "qvi.version_blocking"},
      {"executionError", "qvi.execution_error"}};
  const std::string failing = "failingParams_";
  Params ingest;
  for (const auto& [key, value] : ets) {
    // A starts-with test. For example, failingParams_22_0 becomes qvi.failing_params_22_0: the
    // prefix is renamed and the version suffix is kept.
    if (key.rfind(failing, 0) == 0)
      ingest["qvi.failing_params_" + key.substr(failing.size())] = value;
    else
      ingest[keys.at(key)] = value;
  }
  return ingest;
}

// Matches a substring of any line logged by the CompatibilityCheck component, so a case may give
// only a fragment of the expected line.
bool Logged(const ComponentLogCapture& capture, const std::string& text) {
  for (const auto& line : capture.lines())
    if (line.message.find(text) != std::string::npos && line.component == "CompatibilityCheck")
      return true;
  return false;
}

TEST(CompatibilityCheck, WalksTheVersionsOfAProductsDocumentNewestFirst) {
  struct Case {
    const char* name;
    std::string osVersion;
    std::vector<Version> versions;
    CompatibilityOutcome outcome;
    std::string failureData;
    std::string minimum;
    Params ets;
    std::string logLine;
  };
  // Versions are listed newest first. Each skipped-list entry ends in a comma, so 22.0 then 21.0
  // gives "22.0,21.0,". FailingParams keys turn dots into underscores, and failing types are
  // joined with " ,", as in "ram ,gpu". A script error or an unknown verdict still installs the
  // version, with executionError true. The minimum comes from the first version examined. Between
  // ranges no minimum is reported, even though CheckOSRanges yields 10.9 for the same input.
  const Case cases[] = {
      {"no versions",
       "10.15.7",
       {},
       COMPATIBLE_LATEST,
       "",
       "",
       {},
       "Product Version List is empty"},
      {"every version unusable",
       "10.15.7",
       {{"22.0", kPass, {}, false}, {"21.0", kPass, {}, false}},
       INCOMPATIBLE,
       "",
       "",
       {},
       "All the versions are incompatibile. Showing Error."},
      {"latest passes; an older block is never seen",
       "10.15.7",
       {{"22.0", kPass, {}}, {"21.0", kBlock, {}}},
       COMPATIBLE_LATEST,
       "",
       "",
       {{"latestApplicableVersion", "22.0"}, {"versionGettingInstalled", "22.0"}},
       "Latest product version '22.0' can be installed"},
      {"latest warns, older version offered",
       "10.15.7",
       {{"23.0", kBlock, {}, false}, {"22.0", kWarn, {}}, {"21.0", kPass, {}}},
       COMPATIBLE_OLDER,
       kWarnData,
       "",
       {{"latestApplicableVersion", "22.0"},
        {"versionsSkippedDueToScript", "22.0,"},
        {"failingParams_22_0", "ram"},
        {"versionGettingInstalled", "21.0"}},
       "Previous product version '21.0' can be installed"},
      {"latest blocks",
       "10.15.7",
       {{"21.0.1", kBlock, {}}, {"20.0", kPass, {}}},
       INCOMPATIBLE,
       kBlockData,
       "",
       {{"latestApplicableVersion", "21.0.1"},
        {"versionBlocking", "21.0.1"},
        {"failingParams_21_0_1", "ram ,gpu"}},
       "Current system is incompatibile for version '21.0.1'. Showing error."},
      {"every script fails",
       "10.15.7",
       {{"22.0", kFail, {}}, {"21.0", kWarn, {}}},
       INCOMPATIBLE,
       kFailData,
       "",
       {{"latestApplicableVersion", "22.0"},
        {"versionsSkippedDueToScript", "22.0,21.0,"},
        {"failingParams_22_0", ""},
        {"failingParams_21_0", "ram"}},
       "All the versions are incompatibile."},
      {"script error",
       "10.15.7",
       {{"22.0", kThrows, {}}},
       COMPATIBLE_LATEST,
       "",
       "",
       {{"latestApplicableVersion", "22.0"},
        {"executionError", "true"},
        {"versionGettingInstalled", "22.0"}},
       "Script execution for checking system requirements has failed."},
      {"looping script is stopped and gives no verdict",
       "10.15.7",
       {{"22.0", kLoops, {}}},
       COMPATIBLE_LATEST,
       "",
       "",
       {{"latestApplicableVersion", "22.0"},
        {"executionError", "true"},
        {"versionGettingInstalled", "22.0"}},
       "was stopped after 0.2 s"},
      {"an unknown verdict spelled Success",
       "10.15.7",
       {{"22.0", kCapitalSuccess, {}}},
       COMPATIBLE_LATEST,
       "",
       "",
       {{"latestApplicableVersion", "22.0"},
        {"executionError", "true"},
        {"versionGettingInstalled", "22.0"}},
       "Some error occured while executing script"},
      {"an answer that is no object",
       "10.15.7",
       {{"22.0", kNotAnObject, {}}},
       COMPATIBLE_LATEST,
       "",
       "",
       {{"latestApplicableVersion", "22.0"},
        {"executionError", "true"},
        {"versionGettingInstalled", "22.0"}},
       "Some error occured"},
      {"system below the latest's range, with the minimum",
       "10.11.6",
       {{"22.0", "", {"10.12-10.14"}}, {"21.0", "", {"10.9-"}}},
       COMPATIBLE_OLDER,
       "",
       "10.12",
       {{"latestApplicableVersion", "22.0"},
        {"versionsSkippedDueToOSRange", "22.0,"},
        {"versionGettingInstalled", "21.0"}},
       "Current OS '10.11.6' is incompatibile for version '22.0'. Minimum required OS is "
       "'10.12'."},
      {"system between ranges gives no minimum",
       "10.11.6",
       {{"22.0", "", {"10.9-10.10", "10.13-"}}},
       INCOMPATIBLE,
       "",
       "",
       {{"latestApplicableVersion", "22.0"}, {"versionsSkippedDueToOSRange", "22.0,"}},
       "it lies in between required OS ranges"},
      {"failure facts come from the first usable version only",
       "10.11.6",
       {{"22.0", "", {"10.12-"}},
        {"21.0", kWarn, {}},
        {"20.0", "", {"10.14-"}},
        {"19.0", kPass, {}}},
       COMPATIBLE_OLDER,
       "",
       "10.12",
       {{"latestApplicableVersion", "22.0"},
        {"versionsSkippedDueToOSRange", "22.0,20.0,"},
        {"versionsSkippedDueToScript", "21.0,"},
        {"failingParams_21_0", "ram"},
        {"versionGettingInstalled", "19.0"}},
       "Current OS '10.11.6' is incompatibile for version '20.0'. Checking previous versions."},
      {"no script and no ranges",
       "10.15.7",
       {{"22.0", "", {}}},
       COMPATIBLE_LATEST,
       "",
       "",
       {{"latestApplicableVersion", "22.0"}, {"versionGettingInstalled", "22.0"}},
       "No range list to check."},
  };
  // Every case gets its own TempRoot, facts file and log capture, so no state carries from one
  // case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // CheckSystemCompatibility takes the running OS version from this facts file, which decides
    // the range cases.
    testing_support::WriteFacts(root, "{\"osVersion\": \"" + c.osVersion + "\"}");
    ComponentLogCapture capture;
    ProductsData data([] { return ProductsData::RunFacts{"", "en_US", 64}; });
    // ASSERT ends the whole loop, not just this case, if a generated document fails to parse.
    ASSERT_TRUE(data.loadProductsDescription(ProductsDocument(c.versions)));
    ProductsDataCompatibility products(data);
    // The looping case's log fragment "was stopped after 0.2 s" reflects this limit.
    CompatibilityCheck check(nullptr, kTimeLimitSeconds);
    std::string failureData;
    std::string minimum;
    Params ets;
    Params ingest;
    EXPECT_EQ(check.CheckSystemCompatibility(products, "en_US", failureData, minimum, ets, ingest),
              c.outcome);
    EXPECT_EQ(failureData, c.failureData);
    EXPECT_EQ(minimum, c.minimum);
    EXPECT_EQ(ets, c.ets);
    EXPECT_EQ(ingest, IngestParams(c.ets));
    // Streams the expected fragment so a failure shows which log line was missing.
    EXPECT_TRUE(Logged(capture, c.logLine)) << c.logLine;
  }
}

// Once 22.0 passes, the blocking script of 21.0 must not even be fetched; scriptsRead shows the
// walk stops rather than ignoring later verdicts.
TEST(CompatibilityCheck, OlderVersionsAreNotReadOnceOneIsInstallable) {
  TempRoot root;
  FakeProducts products({{"22.0", kPass, {}}, {"21.0", kBlock, {}}});
  CompatibilityCheck check;
  std::string failureData;
  std::string minimum;
  Params ets;
  Params ingest;
  check.CheckSystemCompatibility(products, "en_US", failureData, minimum, ets, ingest);
  EXPECT_EQ(products.scriptsRead, std::vector<std::string>{"22.0"});
}

TEST(CompatibilityCheck, OperatingSystemRanges) {
  struct Case {
    const char* name;
    std::vector<std::string> ranges;
    std::string osVersion;
    bool matches;
    std::string minimum;
  };
  // A range is "low-high" with both ends included, "low-" for open-ended, or a single version that
  // matches only identical text. The minimum is the lower end of the first non-empty range, and it
  // is set even on a match. With no ranges the OS matches and the minimum stays empty.
  const Case cases[] = {
      {"inside a closed range", {"10.12-10.14"}, "10.13.6", true, "10.12"},
      {"below a closed range", {"10.12-10.14"}, "10.11.6", false, "10.12"},
      {"ends are included", {"10.12.0-10.14.0"}, "10.14.0", true, "10.12.0"},
      {"single version, same text", {"10.13.6"}, "10.13.6", true, "10.13.6"},
      {"single version, shorter text never matches", {"10.13"}, "10.13.0", false, "10.13"},
      {"open range", {"10.13-"}, "11.2.3", true, "10.13"},
      {"between two ranges", {"10.9-10.10", "10.13-"}, "10.11.6", false, "10.9"},
      {"no ranges", {}, "10.11.6", true, ""},
      {"empty range skipped", {"", "10.14-"}, "10.15.7", true, "10.14"},
      {"no lower end", {"-10.14"}, "10.11.6", true, ""},
      {"later ranges not examined", {"10.10-", "10.5-"}, "10.11.6", true, "10.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string minimum;
    // CheckOSRanges is static, so no CompatibilityCheck instance is needed.
    EXPECT_EQ(CompatibilityCheck::CheckOSRanges(c.ranges, c.osVersion, minimum), c.matches);
    EXPECT_EQ(minimum, c.minimum);
  }
}

// The script gets the client facts (context and locale) and the hardware summary, each as JSON
// text with a trailing newline. It answers warn on any mismatch, so SCRIPT_PASS proves both
// arguments arrived exactly.
TEST(CompatibilityCheck, ScriptGetsTheClientFactsAndTheSummaryGatheredOnItsThread) {
  TempRoot root;
  const std::string summary = "{\"ramInGB\":\"16\"}\n";
  // FetchHardwareSummary reads this trace file under the console user's library logs inside the
  // temp root.
  testing_support::WriteFile(root.Under("Users/" + KIVOUtils::ConsoleUser::Name() +
                                        "/Library/Logs/Quorvane/OQV/HWCheckMarker.trace"),
                             summary);
  // Answers "success" only for exactly the expected arguments.
  const std::string script =
      "function checkCompatibility(client, summary) {"
      "  var ok = client === '{\"context\":\"DIZ\",\"locale\":\"fr_CA\"}\\n' &&"
      "           summary === '{\"ramInGB\":\"16\"}\\n';"
      "  return JSON.stringify({checkResult: ok ? 'success' : 'warn'}); }";
  FakeProducts products({});
  CompatibilityCheck check;
  // Must run before ExecuteCompatibilityScript, which hands the fetched summary to the script.
  ASSERT_TRUE(check.FetchHardwareSummary(true));
  // Sentinels: a passing script must leave both outputs as they were.
  std::string failureData = "untouched";
  std::string failingTypes = "untouched";
  EXPECT_EQ(check.ExecuteCompatibilityScript(products, "fr_CA", script, failureData, failingTypes),
            SCRIPT_PASS);
  EXPECT_EQ(check.hardwareSummary(), summary);
  EXPECT_EQ(failureData, "untouched");
  EXPECT_EQ(failingTypes, "untouched");
}

TEST(CompatibilityCheck, EmptyScriptGivesNoVerdict) {
  FakeProducts products({});
  CompatibilityCheck check;
  std::string failureData;
  std::string failingTypes;
  // An empty script gives no verdict rather than an error.
  EXPECT_EQ(check.ExecuteCompatibilityScript(products, "en_US", "", failureData, failingTypes),
            SCRIPT_NO_VERDICT);
}

}  // namespace
