/*
 * Tests PrivateImageCopy::Make against a sealed image rebuilt in a temporary root. One test checks
 * what a good copy holds and the modes it gets. A table of changes to the image or its seal checks
 * that each is refused with the expected result and path and leaves no copy. Two more check that
 * an existing copy folder is left alone and that the room rule holds on a small mounted disk. Each
 * table case calls SetUp again, so every change starts from a fresh, freshly sealed image.
 */
#include "platform/imageseal/PrivateImageCopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/imageseal/testing/ImageSealing.h"
#include "testing/ScopedTmpfs.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Result = PrivateImageCopy::Result;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Whether the maker signed the list, as the helper tool checks it.
bool MakersSeal(const std::string& list) {
  // The seal check handed to Make: it is true only when the list's signature verifies against the
  // certificate read from the file the macro names.
  return CodeSignature::Verify(list, ReadFile(QUORVANE_TEST_ROOT_CERTIFICATE)).valid();
}

class PrivateImageCopyTest : public ::testing::Test {
 protected:
  // A sealed image: the bundle, the library beside it, a package with a
  // link, and a program whose mode the copy must not keep whole.
  void SetUp() override {
    // SetUp also runs inside the case loops, so the last case's image, which may hold a pipe or
    // link, is cleared before rebuilding.
    fs::remove_all(Image());
    WriteFile(Image() + "/Install.app/Contents/MacOS/Install", "program", 0755);
    WriteFile(Image() + "/Install.app/Contents/Resources/config.xml", "<config/>", 0644);
    WriteFile(Image() + "/resources/OravoKPM.dylib", "library", 0644);
    // 04775 carries set-user-id and group write; the copy must drop both and give 0755.
    WriteFile(Image() + "/packages/OQVX/tool", "tool", 04775);
    fs::create_symlink("tool", Image() + "/packages/OQVX/current");
    // Sealing comes last, so the list names every entry written above, the link included.
    testing_support::SealImageWith(Image() + "/Install.app", testing_support::MakerSigner());
  }

  std::string Image() const { return root_.Under("image"); }
  std::string Copy() const { return root_.Under("copy"); }

  PrivateImageCopy::Outcome Make() {
    return PrivateImageCopy::Make(Image(), "Install.app", Copy(), MakersSeal);
  }

  testing_support::TempRoot root_;
};

TEST_F(PrivateImageCopyTest, CopiesWhatTheSealListsWithRootsModes) {
  // Written after sealing, so the list does not name it and the copy must skip it.
  WriteFile(Image() + "/resources/planted", "not listed");
  const PrivateImageCopy::Outcome outcome = Make();
  ASSERT_EQ(outcome.result, Result::kMade) << outcome.detail;
  for (const char* file : {"Install.app/Contents/MacOS/Install", "Install.app/Contents/ImageSeal",
                           "Install.app/Contents/ImageSeal.sig", "resources/OravoKPM.dylib"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ReadFile(Copy() + "/" + file), ReadFile(Image() + "/" + file));
  }
  EXPECT_FALSE(fs::exists(Copy() + "/resources/planted"));
  EXPECT_EQ(fs::read_symlink(Copy() + "/packages/OQVX/current"), "tool");
  // The copy's own top folder is root's alone at 0700, while listed folders keep their listed
  // 0755.
  EXPECT_EQ(testing_support::FileMode(Copy()), 0700u);
  EXPECT_EQ(testing_support::FileMode(Copy() + "/packages/OQVX/tool"), 0755u);
  EXPECT_EQ(testing_support::FileMode(Copy() + "/Install.app/Contents/MacOS/Install"), 0755u);
  EXPECT_EQ(testing_support::FileMode(Copy() + "/Install.app/Contents"), 0755u);
}

TEST_F(PrivateImageCopyTest, WhatIsNotTheSealedImageLeavesNoCopy) {
  const std::string library = Image() + "/resources/OravoKPM.dylib";
  const std::string list = Image() + "/Install.app/Contents/ImageSeal";
  const struct Case {
    const char* name;
    std::function<void()> change;
    Result result;
    std::string detail;
  } cases[] = {
      {"a file changed", [&] { WriteFile(library, "the user's library"); }, Result::kDiffers,
       "resources/OravoKPM.dylib"},
      {"a file gone", [&] { fs::remove(library); }, Result::kDiffers, "resources/OravoKPM.dylib"},
      {"a file turned into a link",
       [&] {
         fs::remove(library);
         // The link leads to a regular file of the same image, so the refusal rests on the entry's
         // kind, not on where it points.
         fs::create_symlink(Image() + "/Install.app/Contents/MacOS/Install", library);
       },
       Result::kDiffers, "resources/OravoKPM.dylib"},
      {"a file turned into a pipe",
       [&] {
         fs::remove(library);
         // A pipe in a listed file's place must be refused as kDiffers rather than leave Make
         // waiting on it.
         mkfifo(library.c_str(), 0644);
       },
       Result::kDiffers, "resources/OravoKPM.dylib"},
      {"a folder turned into a link to a copy",
       [&] {
         fs::rename(Image() + "/resources", root_.Under("elsewhere"));
         // The contents are unchanged but reached through a link, so the detail names the folder
         // itself.
         fs::create_directory_symlink(root_.Under("elsewhere"), Image() + "/resources");
       },
       Result::kDiffers, "resources"},
      {"a link turned",
       [&] {
         fs::remove(Image() + "/packages/OQVX/current");
         fs::create_symlink("../../resources/OravoKPM.dylib", Image() + "/packages/OQVX/current");
       },
       Result::kDiffers, "packages/OQVX/current"},
      {"no seal", [&] { fs::remove(list); }, Result::kNoSeal, ""},
      {"no signature of the seal", [&] { fs::remove(list + ".sig"); }, Result::kNoSeal, ""},
      {"the seal changed after signing",
       [&] { WriteFile(list, ReadFile(list) + "folder 0755 zz\n"); }, Result::kSealRefused, ""},
      {"the seal signed under another root",
       [&] { testing_support::SignWith(list, testing_support::OtherSigner()); },
       Result::kSealRefused, ""},
      {"a signed text that is no seal",
       [&] {
         // Validly signed by the maker yet not in the list's form, so a good signature alone does
         // not get it accepted.
         WriteFile(list, "image-seal 1\nfolder 0755 /etc\n");
         testing_support::SignWith(list, testing_support::MakerSigner());
       },
       Result::kSealRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The folder moved out by the link case lies outside the image, so SetUp's clearing does not
    // reach it.
    fs::remove_all(root_.Under("elsewhere"));
    c.change();
    const PrivateImageCopy::Outcome outcome = Make();
    EXPECT_EQ(outcome.result, c.result);
    // An empty detail means the case does not check it, as for the seal failures.
    if (!c.detail.empty()) {
      EXPECT_EQ(outcome.detail, c.detail);
    }
    EXPECT_FALSE(fs::exists(Copy()));
  }
}

TEST_F(PrivateImageCopyTest, ACopyIsNeverMadeOverWhatIsThere) {
  // Make must fail rather than write into or clear a folder already there.
  fs::create_directory(Copy());
  WriteFile(Copy() + "/mine", "kept");
  const PrivateImageCopy::Outcome outcome = Make();
  EXPECT_EQ(outcome.result, Result::kFailed);
  EXPECT_EQ(ReadFile(Copy() + "/mine"), "kept");
}

// The copy goes on a disk every user shares: one that would not leave it
// room for others is not begun.
TEST_F(PrivateImageCopyTest, ACopyThatWouldNotLeaveRoomIsNotBegun) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "mounting a small disk needs root";
  // On a 4 MiB disk, 1 MiB fits. 4194304 - 104857 = 4089447 bytes fits the disk but leaves under a
  // twentieth (209715), so it fails, as does 8 MiB.
  constexpr uint64_t kDisk = 4 << 20;
  const testing_support::ScopedTmpfs disk(root_.Under("disk"), kDisk);
  if (!disk.mounted()) SKIP_OUTSIDE_CI() << disk.error();
  // The free space of the empty disk is the baseline each case must return to.
  const uint64_t empty = disk.Free();
  const std::string copy = disk.folder() + "/copy";
  const struct Case {
    const char* name;
    uint64_t payload;
    Result result;
  } cases[] = {
      {"well within the disk", kDisk / 4, Result::kMade},
      {"within the disk, not leaving a twentieth of it", kDisk - kDisk / 40, Result::kFailed},
      {"larger than the disk", 2 * kDisk, Result::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteFile(Image() + "/packages/OQVX/payload", std::string(c.payload, 'p'));
    // Sealed again so the list names the payload.
    testing_support::SealImageWith(Image() + "/Install.app", testing_support::MakerSigner());
    const PrivateImageCopy::Outcome outcome =
        PrivateImageCopy::Make(Image(), "Install.app", copy, MakersSeal);
    EXPECT_EQ(outcome.result, c.result) << outcome.detail;
    if (c.result == Result::kFailed) {
      EXPECT_NE(outcome.detail.find("no room"), std::string::npos) << outcome.detail;
      EXPECT_FALSE(fs::exists(copy));
    }
    // A made copy must go before the next case, since Make refuses a folder already there; the
    // check after it shows no space stays taken.
    fs::remove_all(copy);
    EXPECT_EQ(disk.Free(), empty);
  }
}

}  // namespace
}  // namespace platform
