/*
 * Tests how the factory builds assets from "asset" elements: how relative and absolute paths
 * combine with the CDN path, which elements it refuses and what each refusal logs, and how a
 * compressed asset runs its parsed actions over repeated calls. For each test, a RecordingLogger
 * is installed as the LoggerBridge sink and removed afterwards, so refusal cases can read the
 * lines just logged. ScriptedAsset returns scripted extract results, which lets the in-progress,
 * done and failed paths of executeActions run without any files.
 */
#include "packages/AssetFactory.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/CompressedAssetBase.h"
#include "packages/ZIPAsset.h"

namespace {

using oravo::PackageDownloadManager::ActionType;
using oravo::PackageDownloadManager::AssetBase;
using oravo::PackageDownloadManager::AssetFactory;
using oravo::PackageDownloadManager::CompressedAssetBase;

// Because of the trailing slash, a joined relative path shows up in the expectations as plain
// concatenation.
constexpr char kCdn[] = "https://cdn.example/base/";

// An asset element with the given children.
std::string Asset(const std::string& children) { return "<asset>" + children + "</asset>"; }
// The smallest set of children the factory accepts apart from an asset path; each case appends the
// path elements it tests.
const std::string kValid =
    "<asset_type>ZIP</asset_type><sequence_no>1</sequence_no><asset_size>10</asset_size>"
    "<validation_data_rel_url>v.xml</validation_data_rel_url>";

class AssetFactoryTest : public ::testing::Test {
 protected:
  // Routes log lines into log_ for this test; TearDown clears the sink so the bridge is not left
  // holding a destroyed member.
  void SetUp() override { LoggerBridge::GetInstance()->setLoggerInfo(&log_); }
  void TearDown() override { LoggerBridge::GetInstance()->setLoggerInfo(nullptr); }
  // The newest logged message, or an empty string when nothing was logged.
  std::string LastLine() const {
    const auto lines = log_.Lines();
    return lines.empty() ? "" : lines.back().message;
  }
  testing_support::RecordingLogger log_;
};

TEST_F(AssetFactoryTest, AssetPathsJoinTheCdnPathOrStandAlone) {
  struct Case {
    const char* name;
    std::string children;
    const char* cdn;
    const char* assetPath;
    const char* validationPath;
  };
  // Reading the cases: "pkg/a.zip" joins kCdn into one full URL; with an empty CDN path the
  // relative text stands alone; an empty asset_rel_path yields kCdn itself; when both path
  // elements are present, asset_rel_path is used as given; an absolute path on the plain download
  // host becomes https on the ssl host; an absolute path on another host is kept unchanged.
  const Case cases[] = {
      {"relative", "<asset_rel_path>pkg/a.zip</asset_rel_path>", kCdn,
       "https://cdn.example/base/pkg/a.zip", "https://cdn.example/base/v.xml"},
      {"relative without a CDN path", "<asset_rel_path>pkg/a.zip</asset_rel_path>", "", "pkg/a.zip",
       "v.xml"},
      {"empty relative path", "<asset_rel_path/>", kCdn, kCdn, "https://cdn.example/base/v.xml"},
      {"relative wins, no upgrade",
       "<asset_path>http://dl.quorvane.example/x.zip</asset_path>"
       "<asset_rel_path>http://dl.quorvane.example/a.zip</asset_rel_path>",
       "", "http://dl.quorvane.example/a.zip", "v.xml"},
      {"absolute on the plain CDN",
       "<asset_path>http://dl.quorvane.example/http/a.zip</asset_path>", kCdn,
       "https://dl-ssl.quorvane.example/http/a.zip", "https://cdn.example/base/v.xml"},
      {"absolute elsewhere", "<asset_path>http://other.example/a.zip</asset_path>", kCdn,
       "http://other.example/a.zip", "https://cdn.example/base/v.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh factory for each case; kValid supplies the type, the numbers and the relative
    // validation URL.
    const auto asset = AssetFactory().create(Asset(kValid + c.children), c.cdn);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->getAssetPath(), c.assetPath);
    EXPECT_EQ(asset->getValidationDataPath(), c.validationPath);
  }
  // Absolute validation data is used as it stands.
  const auto asset = AssetFactory().create(
      Asset("<asset_type>BINARY</asset_type><sequence_no>12abc</sequence_no>"
            "<asset_size>100MB</asset_size><asset_path>a</asset_path>"
            "<validation_data>http://dl.quorvane.example/v.xml</validation_data>"),
      kCdn);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->getValidationDataPath(), "http://dl.quorvane.example/v.xml");
  // "12abc" reads as 12 and "100MB" as 100, so leading digits are taken and the rest is ignored,
  // unlike "a1" in the refusal cases, which has no leading digit.
  EXPECT_EQ(asset->getSequenceNumber(), 12u);
  EXPECT_EQ(asset->getAssetSize(), 100u);
  EXPECT_EQ(asset->getAssetType(), oravo::PackageDownloadManager::ASSET_TYPE_BINARY);
  // An element without an actions child gives an empty action map.
  EXPECT_TRUE(asset->getActions().empty());
}

// Each refusal logs the asset's own warning followed by the factory's "initialization failed"
// line, so the check reads the last two lines.
TEST_F(AssetFactoryTest, RefusesUnusableElements) {
  const std::string type = "<asset_type>DMG</asset_type>";
  const std::string paths = "<asset_path>a</asset_path><validation_data>v</validation_data>";
  const std::string numbers = "<sequence_no>1</sequence_no><asset_size>1</asset_size>";
  struct Case {
    const char* name;
    std::string xml;
    const char* warning;  // the asset's own, logged before the factory's
  };
  const Case cases[] = {
      {"no validation data", Asset(type + "<asset_path>a</asset_path>" + numbers),
       "Neither relative nor absolute Validation data not found for asset."},
      {"no asset path", Asset(type + "<validation_data>v</validation_data>" + numbers),
       "Neither relative nor absolute Asset path not found for asset."},
      {"no sequence number", Asset(type + paths + "<asset_size>1</asset_size>"),
       "Sequence number is not found or is invalid"},
      {"sequence number without digits",
       Asset(type + paths + "<sequence_no>a1</sequence_no><asset_size>1</asset_size>"),
       "Sequence number (a1) is invalid"},
      {"no size", Asset(type + paths + "<sequence_no>1</sequence_no>"),
       "Asset size not specified for asset"},
      {"zero size", Asset(type + paths + "<sequence_no>1</sequence_no><asset_size>0</asset_size>"),
       "Specified asset size (0) is invalid"},
      {"negative size",
       Asset(type + paths + "<sequence_no>1</sequence_no><asset_size>-5</asset_size>"),
       "Specified asset size (-5) is invalid"},
      {"unknown action",
       Asset(type + paths + numbers +
             "<actions><action><name>extract</name><sequence_no>1</sequence_no></action>"
             "<action><name>run</name><sequence_no>2</sequence_no></action></actions>"),
       "Actions specified for asset are invalid"},
      {"action numbered zero",
       Asset(type + paths + numbers +
             "<actions><action><name>extract</name><sequence_no>0</sequence_no></action>"
             "</actions>"),
       "Actions specified for asset are invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting the lines beforehand makes the two-line check look only at what this case added.
    const size_t before = log_.Lines().size();
    EXPECT_EQ(AssetFactory().create(c.xml, kCdn), nullptr);
    const auto lines = log_.Lines();
    ASSERT_GE(lines.size(), before + 2);
    EXPECT_EQ(lines[lines.size() - 2].message, c.warning);
    EXPECT_EQ(lines.back().message, "The asset initialization failed");
    // The text field holds the logging source, and the factory's line names AssetFactory there.
    EXPECT_EQ(lines.back().text, "AssetFactory");
  }
  // Type matching is case-sensitive: "zip" is refused with its own message rather than the
  // two-line pattern.
  EXPECT_EQ(AssetFactory().create(Asset("<asset_type>zip</asset_type>" + paths + numbers), kCdn),
            nullptr);
  EXPECT_EQ(LastLine(), "The type zip does not correspond to any asset type");
  // An element that does not parse is refused, and so is one without asset_type.
  EXPECT_EQ(AssetFactory().create("<asset>", kCdn), nullptr);
  EXPECT_EQ(AssetFactory().create(Asset(paths + numbers), kCdn), nullptr);
}

// On a ZIP asset, getNextAvailableFolderName returns false and leaves its argument as it was.
TEST_F(AssetFactoryTest, ZipAssetNeverPicksAnotherFolder) {
  oravo::PackageDownloadManager::ZIPAsset zip;
  std::string name = "unchanged";
  EXPECT_FALSE(zip.getNextAvailableFolderName(name));
  EXPECT_EQ(name, "unchanged");
}

// An asset whose extract answers from a script, to watch the action run.
class ScriptedAsset : public CompressedAssetBase {
 public:
  ScriptedAsset() : CompressedAssetBase(oravo::PackageDownloadManager::ASSET_TYPE_ZIP) {}
  // Counts every call and returns the next scripted code, or 0 (done) once the script runs out.
  int extract() override {
    ++calls;
    if (script.empty()) return 0;
    const int next = script.front();
    script.pop_front();
    return next;
  }
  std::deque<int> script;
  int calls = 0;
};

// Makes one extract action per character, using that character as both the sequence number and the
// value of a single "n" data entry; for example, "31" gives actions numbered 3 and 1.
std::string ExtractActions(const std::string& numbers) {
  std::string actions = "<actions>";
  for (char number : numbers)
    actions += std::string("<action><name>extract</name><sequence_no>") + number +
               "</sequence_no><action_data><data><key>n</key><value>" + number +
               "</value></data></action_data></action>";
  return actions + "</actions>";
}

TEST_F(AssetFactoryTest, ActionsRunInOrderAndResumeWhereTheyStopped) {
  ScriptedAsset asset;
  // Sequence numbers 3, 1 and 3 again: two actions, the later 3 kept.
  ASSERT_TRUE(
      asset.initialize(Asset(kValid + "<asset_path>a</asset_path>" + ExtractActions("313"))));
  // Actions are keyed by sequence number, so the duplicate 3 collapses into one entry.
  ASSERT_EQ(asset.getActions().size(), 2u);
  EXPECT_EQ(asset.getActions().at(3)->getActionData().size(), 1u);

  ActionType type = oravo::PackageDownloadManager::ACTION_TYPE_NONE;
  long exitCode = 99;
  asset.script = {1, 0, 1, 0};  // action 1 in progress, done; action 3 in progress, done
  // Call 1: action 1 reports in progress, so the call returns 1 and exitCode is untouched. Call 2
  // resumes action 1, which finishes and sets exitCode to 0, then starts action 3, which reports
  // in progress. Call 3 finishes action 3 and returns 0, making four extract calls in all.
  EXPECT_EQ(asset.executeActions(type, exitCode), 1);
  EXPECT_EQ(type, oravo::PackageDownloadManager::ACTION_TYPE_EXTRACT);
  EXPECT_EQ(exitCode, 99) << "untouched while in progress";
  EXPECT_EQ(asset.executeActions(type, exitCode), 1);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(asset.executeActions(type, exitCode), 0);
  EXPECT_EQ(asset.calls, 4);
  EXPECT_EQ(asset.executeActions(type, exitCode), 0) << "done: nothing runs again";
  EXPECT_EQ(asset.calls, 4);

  ScriptedAsset failing;
  ASSERT_TRUE(
      failing.initialize(Asset(kValid + "<asset_path>a</asset_path>" + ExtractActions("12"))));
  failing.script = {0, 2};
  // Action 1 succeeds and action 2 returns 2, and that failure code becomes the result.
  EXPECT_EQ(failing.executeActions(type, exitCode), 2);
  EXPECT_EQ(failing.calls, 2);
  failing.script = {0, 0};
  // After a failure the run restarts from the first action, so both extracts run again and calls
  // goes from 2 to 4.
  EXPECT_EQ(failing.executeActions(type, exitCode), 0) << "a failed run starts again";
  EXPECT_EQ(failing.calls, 4);

  ScriptedAsset none;
  ASSERT_TRUE(none.initialize(Asset(kValid + "<asset_path>a</asset_path>")));
  // An asset with no actions reports done without ever calling extract.
  EXPECT_EQ(none.executeActions(type, exitCode), 0);
  EXPECT_EQ(none.calls, 0);
}

}  // namespace
