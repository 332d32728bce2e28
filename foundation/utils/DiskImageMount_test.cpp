/*
 * Exercises the FileUtils mount and unmount calls and the hdiutil tool installed below a temporary
 * root. It covers attach at a requested point and the fallback to an existing mount. It also
 * covers failures that must leave mountedAt empty and the root untouched, concurrent attaches,
 * numbered default volumes, nested mount points, usage errors and images made by the disk image
 * tool. Each fixture gets a fresh root with tools installed, and MakeImage builds images through
 * hdiutil create. Info() reads back the tool's mount table, so tests can check it after each step.
 */
#include "foundation/utils/DiskImageMount.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/testing/ToolRun.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FileUtils;
using testing_support::ReadFile;
using testing_support::RunTool;
using testing_support::TempRoot;
using testing_support::ToolRun;
using testing_support::UtilityLogCapture;
using testing_support::WriteFile;

// These texts must match what DiskImageMount logs word for word, since the log captures compare
// whole messages.
constexpr char kAttachFailed[] =
    "NOTE Failed to mount the package dmg. checking if already mounted...";
constexpr char kListingFailed[] = "Error Failed to find the already mounted location ....";

// Runs the hdiutil stand-in below the root.
ToolRun Hdiutil(const std::vector<std::string>& arguments) {
  return RunTool("/usr/bin/hdiutil", arguments);
}

// The property list text the image's 512-byte trailer points at ("koly",
// big-endian offset and length at bytes 216 and 224); empty when it cannot.
std::string TrailerPlist(const std::string& image) {
  // The trailer is the last 512 bytes of the file, and the property list must lie wholly before
  // it.
  constexpr size_t kTrailerSize = 512;
  const std::string bytes = ReadFile(image);
  if (bytes.size() < kTrailerSize) return "";
  const std::string trailer = bytes.substr(bytes.size() - kTrailerSize);
  const auto be64 = [&trailer](size_t at) {
    uint64_t value = 0;
    // Folds eight bytes most significant first, so bytes 00 00 00 00 00 00 01 00 give 256.
    for (size_t i = 0; i < 8; ++i) value = value << 8 | static_cast<unsigned char>(trailer[at + i]);
    return value;
  };
  const uint64_t offset = be64(216), length = be64(224);
  const uint64_t dataEnd = bytes.size() - kTrailerSize;
  // Writing the bound as length > dataEnd - offset keeps a huge length from wrapping around, which
  // offset + length could do.
  if (trailer.compare(0, 4, "koly") != 0 || offset > dataEnd || length > dataEnd - offset)
    return "";
  return bytes.substr(offset, length);
}

// One image path paired with one mount point; an image with several mount points gives several
// entries. operator== lets whole vectors be compared with EXPECT_EQ.
struct Listed {
  std::string imagePath;
  std::string mountPoint;
  bool operator==(const Listed& other) const {
    return imagePath == other.imagePath && mountPoint == other.mountPoint;
  }
};

// What "hdiutil info -plist" lists, in its order.
std::vector<Listed> Info() {
  const ToolRun run = Hdiutil({"info", "-plist"});
  // EXPECT rather than ASSERT, because this function returns a value. After a failure it still
  // returns whatever was parsed, possibly nothing.
  EXPECT_EQ(run.status, 0) << run.output;
  Json::Value info;
  EXPECT_TRUE(KIVOUtils::PropertyList::Parse(run.output, info)) << run.output;
  std::vector<Listed> listed;
  // With jsoncpp, a missing member reads as null. Iterating null yields nothing and asString() on
  // null yields an empty string, so malformed entries never throw here.
  for (const Json::Value& image : info["images"])
    for (const Json::Value& entity : image["system-entities"])
      listed.push_back({image["image-path"].asString(), entity["mount-point"].asString()});
  return listed;
}

class DiskImageMountTest : public ::testing::Test {
 protected:
  // Each test builds its own root with the tools installed, so mounts and mount tables start
  // empty.
  DiskImageMountTest() { root_.InstallMacOSTools(); }

  // An image at "<root>/tmp/images/<name>.dmg" holding "app/file.txt" = `content`.
  std::string MakeImage(const std::string& name, const std::string& content) {
    const std::string source = root_.Under("tmp/sources/" + name);
    WriteFile(source + "/app/file.txt", content);
    const std::string image = root_.Under("tmp/images/" + name + ".dmg");
    fs::create_directories(fs::path(image).parent_path());
    // The path is returned even if create failed; the EXPECT records the failure, and later steps
    // then fail on the missing image.
    EXPECT_EQ(Hdiutil({"create", "-srcfolder", source, image, "-quiet"}).status, 0);
    return image;
  }

  TempRoot root_;
};

TEST_F(DiskImageMountTest, AttachesListsAndDetaches) {
  const std::string image = MakeImage("Package", "payload");
  const std::string mountPoint = root_.Under("tmp/mount-a");
  std::string requested = mountPoint, mountedAt;
  bool mountedHere = false;

  // The mount point does not exist beforehand; reading file.txt below it afterwards shows the
  // attach made it.
  ASSERT_TRUE(FileUtils::MountDmgAtPath(image, requested, mountedAt, false, mountedHere));
  EXPECT_EQ(mountedAt, mountPoint);
  EXPECT_TRUE(mountedHere);
  EXPECT_EQ(ReadFile(mountPoint + "/app/file.txt"), "payload");
  EXPECT_EQ(Info(), (std::vector<Listed>{{image, mountPoint}}));

  ASSERT_TRUE(FileUtils::UnmountDmgAtPath(mountPoint));
  // Detaching also removes the mount point directory.
  EXPECT_FALSE(fs::exists(mountPoint));
  EXPECT_TRUE(Info().empty());
}

TEST_F(DiskImageMountTest, ImageAttachedElsewhereAnswersThatMountPoint) {
  const std::string image = MakeImage("Package", "payload");
  const std::string first = root_.Under("tmp/first");
  std::string requested = first, mountedAt;
  bool mountedHere = false;
  ASSERT_TRUE(FileUtils::MountDmgAtPath(image, requested, mountedAt, false, mountedHere));

  // Another spelling of the same image path, and both starting flag values.
  const std::string respelled = root_.Under("tmp/./sources/../images//Package.dmg");
  for (const bool initial : {false, true}) {
    SCOPED_TRACE(initial);
    UtilityLogCapture log;
    std::string second = root_.Under("tmp/second");
    std::string found = "stale";
    bool here = initial;
    // A second attach of an attached image fails (see MountPointsInsideOthersAreRefused), so the
    // fallback answers first, leaves here as passed and never creates second.
    EXPECT_TRUE(FileUtils::MountDmgAtPath(respelled, second, found, false, here));
    EXPECT_EQ(found, first);
    EXPECT_EQ(here, initial);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(log.Has(50, kAttachFailed));
    // The listing itself succeeded, so only the attach failure is logged.
    EXPECT_FALSE(log.HasAtAnyLevel(kListingFailed));
  }
  EXPECT_EQ(Info(), (std::vector<Listed>{{image, first}}));
}

// In each case the attach fails and the image is not listed, so the fallback finds nothing and
// mountedAt goes from "stale" to empty.
TEST_F(DiskImageMountTest, FailedAttachLeavesMountedAtEmpty) {
  const std::string image = MakeImage("Package", "payload");
  std::string busy = root_.Under("tmp/busy");
  WriteFile(busy + "/own.txt", "mine");
  const std::string fifo = root_.Under("tmp/images/Pipe.dmg");
  // A FIFO with no writer; the call must return failure rather than hang reading it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string image;
    std::string mountPoint;
  };
  const Case cases[] = {
      {"missing image", root_.Under("tmp/images/Missing.dmg"), root_.Under("tmp/m1")},
      {"not an image", busy + "/own.txt", root_.Under("tmp/m2")},
      {"named pipe without a writer", fifo, root_.Under("tmp/m3")},
      {"mount point holds files", image, busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture log;
    std::string requested = c.mountPoint, mountedAt = "stale";
    bool mountedHere = false;
    EXPECT_FALSE(FileUtils::MountDmgAtPath(c.image, requested, mountedAt, false, mountedHere));
    EXPECT_EQ(mountedAt, "");
    EXPECT_FALSE(mountedHere);
    EXPECT_TRUE(log.Has(50, kAttachFailed));
    EXPECT_FALSE(log.HasAtAnyLevel(kListingFailed));
  }
  // The refused attach left the busy directory's own file untouched.
  EXPECT_EQ(ReadFile(busy + "/own.txt"), "mine");
  EXPECT_TRUE(Info().empty());
}

TEST_F(DiskImageMountTest, MissingToolFailsBothWays) {
  // With no tools below bare, both the attach and the listing runs fail, so both messages are
  // logged, and detach fails too.
  TempRoot bare;  // no tools below this root
  UtilityLogCapture log;
  std::string requested = bare.Under("tmp/m"), mountedAt;
  bool mountedHere = false;
  EXPECT_FALSE(
      FileUtils::MountDmgAtPath(bare.Under("tmp/x.dmg"), requested, mountedAt, false, mountedHere));
  EXPECT_TRUE(log.Has(50, kAttachFailed));
  EXPECT_TRUE(log.Has(50, kListingFailed));
  EXPECT_FALSE(FileUtils::UnmountDmgAtPath(requested));
  EXPECT_TRUE(log.Has(50, "Error Failed to unmount"));
}

TEST_F(DiskImageMountTest, DetachRefusesWhatIsNotAttached) {
  const std::string plain = root_.Under("tmp/plain");
  WriteFile(plain + "/keep.txt", "keep");
  UtilityLogCapture log;
  // Neither a plain directory nor a path that was never made is detached, and the directory's file
  // survives.
  EXPECT_FALSE(FileUtils::UnmountDmgAtPath(plain));
  EXPECT_FALSE(FileUtils::UnmountDmgAtPath(root_.Under("tmp/never-made")));
  EXPECT_TRUE(log.Has(50, "Error Failed to unmount"));
  EXPECT_EQ(ReadFile(plain + "/keep.txt"), "keep");
}

TEST_F(DiskImageMountTest, ConcurrentAttachesAreAllRecorded) {
  constexpr int kImages = 4;
  std::vector<std::string> images, mountPoints(kImages), mountedAt(kImages);
  for (int i = 0; i < kImages; ++i) images.push_back(MakeImage("Image" + std::to_string(i), "x"));
  bool mountedHere[kImages] = {};
  bool answers[kImages] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kImages; ++i) {
    mountPoints[i] = root_.Under("tmp/volume-" + std::to_string(i));
    // Each thread writes only its own index of the shared arrays, so no lock is needed. The joins
    // below come before any of them are read.
    threads.emplace_back([&, i] {
      std::string requested = mountPoints[i];
      answers[i] =
          FileUtils::MountDmgAtPath(images[i], requested, mountedAt[i], false, mountedHere[i]);
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<Listed> expected;
  for (int i = 0; i < kImages; ++i) {
    EXPECT_TRUE(answers[i] && mountedHere[i]) << i;
    expected.push_back({images[i], mountPoints[i]});
  }
  std::vector<Listed> listed = Info();
  // Threads finish in any order, so the listing is sorted by image path. Image0 to Image3 then
  // line up with expected, which is built in index order.
  std::sort(listed.begin(), listed.end(),
            [](const Listed& a, const Listed& b) { return a.imagePath < b.imagePath; });
  EXPECT_EQ(listed, expected);
  for (const auto& mountPoint : mountPoints) EXPECT_TRUE(FileUtils::UnmountDmgAtPath(mountPoint));
  EXPECT_TRUE(Info().empty());
}

TEST_F(DiskImageMountTest, DefaultMountPointsAreNumberedUnderVolumes) {
  const std::string image = MakeImage("Package", "one");
  const std::string other = root_.Under("tmp/other/Package.dmg");
  fs::create_directories(fs::path(other).parent_path());
  fs::copy_file(image, other);
  // Without -mountpoint the tool picks Volumes/<volume name>, and a second image with the same
  // volume name gets "Package 1".
  ASSERT_EQ(Hdiutil({"attach", image, "-quiet"}).status, 0);
  const ToolRun attached = Hdiutil({"attach", "-readonly", other, "-nobrowse"});
  ASSERT_EQ(attached.status, 0) << attached.output;
  // Without -quiet the attach prints the device and mount point, separated by a tab.
  EXPECT_EQ(attached.output, "/dev/disk3\t" + root_.Under("Volumes/Package 1") + "\n");
  const std::string volumes = root_.Under("Volumes");
  EXPECT_EQ(Info(),
            (std::vector<Listed>{{image, volumes + "/Package"}, {other, volumes + "/Package 1"}}));
  // The clean-up run names the volume with a trailing "/".
  EXPECT_EQ(Hdiutil({"detach", volumes + "/Package/", "-quiet"}).status, 0);
  // Detaching by device name with -force works as well as by mount point.
  EXPECT_EQ(Hdiutil({"detach", "-force", "/dev/disk3"}).status, 0);
  // Both detaches removed their volume directories.
  EXPECT_TRUE(fs::is_empty(volumes));
}

TEST_F(DiskImageMountTest, MountPointsInsideOthersAreRefused) {
  const std::string a = MakeImage("A", "a");
  const std::string b = MakeImage("B", "b");
  const std::string outer = root_.Under("tmp/outer");
  ASSERT_EQ(Hdiutil({"attach", a, "-mountpoint", outer, "-quiet"}).status, 0);
  // Status 1 for a point inside an attached volume, for a point that contains one, and for
  // re-attaching an attached image; the first mount stays intact.
  EXPECT_EQ(Hdiutil({"attach", b, "-mountpoint", outer + "/inner", "-quiet"}).status, 1);
  EXPECT_EQ(Hdiutil({"attach", b, "-mountpoint", root_.Under("tmp"), "-quiet"}).status, 1);
  EXPECT_EQ(Hdiutil({"attach", a, "-mountpoint", root_.Under("tmp/again"), "-quiet"}).status, 1);
  EXPECT_EQ(ReadFile(outer + "/app/file.txt"), "a");
  EXPECT_EQ(Info().size(), 1u);
}

TEST_F(DiskImageMountTest, BadCommandLinesAreUsageErrors) {
  const std::string image = MakeImage("Package", "x");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"mount", image},
      {"attach"},
      {"attach", image, "-mountpoint"},
      {"attach", image, "-bogus"},
      {"attach", image, image},
      {"detach"},
      {"detach", "/a", "/b"},
      {"info", "-xml"},
      {"create", image},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ToolRun run = Hdiutil(arguments);
    // Every malformed command line exits 64 and prints the usage text, and none of them attaches
    // anything.
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.output.find("usage: hdiutil"), std::string::npos);
  }
  EXPECT_TRUE(Info().empty());
}

TEST_F(DiskImageMountTest, DamagedMountTableFailsTheListing) {
  const std::string image = MakeImage("Package", "x");
  // A truncated mount table makes the attach fail without creating the mount point, and makes info
  // -plist fail as well, so the listing error is logged.
  WriteFile(root_.Under("private/var/run/quorvane-mounts.plist"), "<plist><dict><key>images");
  UtilityLogCapture log;
  std::string requested = root_.Under("tmp/m"), mountedAt;
  bool mountedHere = false;
  EXPECT_FALSE(FileUtils::MountDmgAtPath(image, requested, mountedAt, false, mountedHere));
  EXPECT_TRUE(log.Has(50, kListingFailed));
  EXPECT_FALSE(fs::exists(requested));
}

TEST_F(DiskImageMountTest, ImageMadeByTheToolCarriesProductDetailsThroughAttach) {
  const std::string source = root_.Under("tmp/sources/Installer");
  WriteFile(source + "/Install.app/Contents/Resources/config.xml", "<config/>");
  const std::string detailsFile = root_.Under("tmp/details.bin");
  // Six bytes including a zero byte and XML special characters; the explicit length keeps the
  // leading zero in the string.
  WriteFile(detailsFile, std::string("\0\xff\xfe<&>", 6));
  const struct Case {
    const char* name;
    std::string productDetails;
    std::string expected;
  } cases[] = {
      {"Base64 text", "eyJwcm9kdWN0TmFtZSI6Ik9yYXZvIEFwcCIsInZlcnNpb24iOiI1LjIifQ==",
       "eyJwcm9kdWN0TmFtZSI6Ik9yYXZvIEFwcCIsInZlcnNpb24iOiI1LjIifQ=="},
      {"file bytes", "@" + detailsFile, "AP/+PCY+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = root_.Under(std::string("tmp/images/") + c.name + ".dmg");
    fs::create_directories(fs::path(image).parent_path());
    std::string output;
    int status = -1;
    // The disk image tool's path comes from a build-time macro, and the tool is run directly
    // rather than below the root.
    ASSERT_TRUE(KIVOUtils::ChildProcess::Run(QUORVANE_MAKE_DISK_IMAGE_TOOL,
                                             {source, image, "--product-details", c.productDetails},
                                             status, &output));
    ASSERT_EQ(status, 0) << output;

    Json::Value plist;
    // The details are read from the property list the trailer points at, not from the mounted
    // files.
    ASSERT_TRUE(KIVOUtils::PropertyList::Parse(TrailerPlist(image), plist));
    EXPECT_EQ(plist["ProductDetails"].asString(), c.expected);

    const std::string mountPoint = root_.Under(std::string("tmp/mount ") + c.name);
    std::string requested = mountPoint, mountedAt;
    bool mountedHere = false;
    // An image made by this tool attaches, lists and detaches like one made by hdiutil create.
    ASSERT_TRUE(FileUtils::MountDmgAtPath(image, requested, mountedAt, false, mountedHere));
    EXPECT_EQ(mountedAt, mountPoint);
    EXPECT_TRUE(mountedHere);
    EXPECT_EQ(Info(), (std::vector<Listed>{{image, mountPoint}}));
    EXPECT_EQ(ReadFile(mountPoint + "/Install.app/Contents/Resources/config.xml"), "<config/>");

    ASSERT_TRUE(FileUtils::UnmountDmgAtPath(mountPoint));
    EXPECT_FALSE(fs::exists(mountPoint));
    EXPECT_TRUE(Info().empty());
  }
}

}  // namespace
