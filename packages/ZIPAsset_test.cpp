/*
 * Tests ZIP assets end to end. An asset built from XML by AssetFactory runs its extract action on
 * archives made with ZipBuilder: one that unpacks normally, and one whose only entry would land
 * outside the destination.
 */
#include "packages/ZIPAsset.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/AssetFactory.h"
#include "packages/testing/ZipBuilder.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using oravo::PackageDownloadManager::ActionType;
using oravo::PackageDownloadManager::AssetFactory;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::ZipBuilder;

// One ZIP asset with a single extract action; its paths are relative, so each test sets the real
// archive and extraction folder with setAssetRequiredPaths.
constexpr char kZipAsset[] =
    "<asset><asset_type>ZIP</asset_type><sequence_no>1</sequence_no><asset_size>10</asset_size>"
    "<asset_rel_path>a.zip</asset_rel_path><validation_data_rel_url>v.xml</validation_data_rel_url>"
    "<actions><action><name>extract</name><sequence_no>1</sequence_no></action></actions>"
    "</asset>";

TEST(ZIPAsset, ExtractActionUnpacksIntoTheExtractionFolder) {
  TempRoot root;
  ASSERT_TRUE(ZipBuilder()
                  .File("bin/tool", "tool", 0755)
                  .Link("tool", "bin/tool")
                  .Write(root.Under("a.zip")));
  const auto asset = AssetFactory().create(kZipAsset, "");
  ASSERT_NE(asset, nullptr);
  asset->setAssetRequiredPaths(root.Under("a.zip"), root.Under("out"));
  ActionType type = oravo::PackageDownloadManager::ACTION_TYPE_NONE;
  long exitCode = -1;
  EXPECT_EQ(asset->executeActions(type, exitCode), 0);
  EXPECT_EQ(type, oravo::PackageDownloadManager::ACTION_TYPE_EXTRACT);
  EXPECT_EQ(exitCode, 0);
  // out/tool is not a plain file entry of the archive, only the one added with Link, so this reads
  // through that entry.
  EXPECT_EQ(ReadFile(root.Under("out/tool")), "tool");
}

TEST(ZIPAsset, FailedExtractionIsTriedThreeTimes) {
  TempRoot root;
  testing_support::RecordingLogger log;
  LoggerBridge::GetInstance()->setLoggerInfo(&log);
  // The single entry's name climbs out of the destination; the refusal lines and the absence of
  // root/escape show it is turned down on every attempt.
  ASSERT_TRUE(ZipBuilder().File("../escape", "x").Write(root.Under("a.zip")));
  const auto asset = AssetFactory().create(kZipAsset, "");
  ASSERT_NE(asset, nullptr);
  asset->setAssetRequiredPaths(root.Under("a.zip"), root.Under("out"));
  ActionType type = oravo::PackageDownloadManager::ACTION_TYPE_NONE;
  long exitCode = -1;
  EXPECT_EQ(asset->executeActions(type, exitCode), 2);
  LoggerBridge::GetInstance()->setLoggerInfo(nullptr);
  int refusals = 0;
  // One "Refused" line per attempt, so three matches kAttempts in ZIPAsset.cpp.
  for (const auto& line : log.Lines()) refusals += line.message.rfind("Refused", 0) == 0 ? 1 : 0;
  EXPECT_EQ(refusals, 3);
  const auto lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  // The last two lines are unZipWithRetry's summary and then extract's warning, logged under the
  // ZIPAsset field.
  EXPECT_EQ(
      lines[lines.size() - 2].message,
      "Error in unZip even after 3 attempts. Source Package to unzip was: " + root.Under("a.zip"));
  EXPECT_EQ(lines.back().message, "Error in creating the process for extraction.");
  EXPECT_EQ(lines.back().text, "ZIPAsset");
  EXPECT_FALSE(std::filesystem::exists(root.Under("escape")));
}

}  // namespace
