/*
 * Tests disk-image extraction against the real hdiutil tool. The fixture builds an image holding
 * App/payload, and each test checks the extracted files and whether the image is still attached
 * once the asset is gone. The cases are an image the asset attaches itself, one attached
 * beforehand elsewhere, and a file that is not an image.
 */
#include "packages/DMGAsset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/utils/testing/ToolRun.h"
#include "packages/AssetFactory.h"
#include "platform/diskimage/DiskImage.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using oravo::PackageDownloadManager::AssetBase;
using oravo::PackageDownloadManager::AssetFactory;
using oravo::PackageDownloadManager::CompressedAssetBase;
using testing_support::ReadFile;
using testing_support::RunTool;
using testing_support::TempRoot;
using testing_support::WriteFile;

constexpr char kDmgAsset[] =
    "<asset><asset_type>DMG</asset_type><sequence_no>1</sequence_no><asset_size>10</asset_size>"
    "<asset_rel_path>a.dmg</asset_rel_path><validation_data_rel_url>v.xml</validation_data_rel_url>"
    "</asset>";

class DMGAssetTest : public ::testing::Test {
 protected:
  DMGAssetTest() {
    root_.InstallMacOSTools();
    WriteFile(root_.Under("volume/App/payload"), "payload");
    std::string error;
    // The image is built from root_/volume for each test.
    EXPECT_TRUE(platform::DiskImage::Write(root_.Under("volume"), "", image_, error)) << error;
  }
  // The images hdiutil lists as attached.
  std::string Attached() { return RunTool("/usr/bin/hdiutil", {"info", "-plist"}).output; }

  // An empty CDN path keeps the relative names as they are; setAssetRequiredPaths then points the
  // asset at the real image and the output folder.
  std::unique_ptr<AssetBase> Asset() {
    auto asset = AssetFactory().create(kDmgAsset, "");
    EXPECT_NE(asset, nullptr);
    asset->setAssetRequiredPaths(image_, root_.Under("out"));
    return asset;
  }

  TempRoot root_;
  const std::string image_ = root_.Under("a.dmg");
};

TEST_F(DMGAssetTest, CopiesTheVolumeOverTheFolderAndDetachesItsOwnImage) {
  WriteFile(root_.Under("out/stale"), "from before");
  {
    auto asset = Asset();
    EXPECT_EQ(dynamic_cast<CompressedAssetBase&>(*asset).extract(), 0);
    EXPECT_EQ(ReadFile(root_.Under("out/App/payload")), "payload");
    EXPECT_FALSE(fs::exists(root_.Under("out/stale"))) << "the folder is replaced whole";
    EXPECT_NE(Attached().find(image_), std::string::npos);
  }
  // Leaving the scope destroyed the asset, which detached the image it had attached, so hdiutil no
  // longer lists it.
  EXPECT_EQ(Attached().find(image_), std::string::npos);
}

TEST_F(DMGAssetTest, AnImageAttachedElsewhereIsCopiedAndLeftAttached) {
  const std::string elsewhere = root_.Under("tmp/elsewhere");
  // The image is attached before the asset runs, at a mount point the asset did not choose.
  ASSERT_EQ(
      RunTool("/usr/bin/hdiutil", {"attach", image_, "-mountpoint", elsewhere, "-quiet"}).status,
      0);
  {
    auto asset = Asset();
    EXPECT_EQ(dynamic_cast<CompressedAssetBase&>(*asset).extract(), 0);
    EXPECT_EQ(ReadFile(root_.Under("out/App/payload")), "payload");
  }
  EXPECT_NE(Attached().find(elsewhere), std::string::npos) << "not this asset's to detach";
  EXPECT_EQ(ReadFile(elsewhere + "/App/payload"), "payload");
}

TEST_F(DMGAssetTest, AnImageThatCannotBeAttachedFails) {
  WriteFile(image_, "not an image");
  auto asset = Asset();
  EXPECT_EQ(dynamic_cast<CompressedAssetBase&>(*asset).extract(), 2);
  // The failed attach returns before the output folder is created.
  EXPECT_FALSE(fs::exists(root_.Under("out")));
}

}  // namespace
