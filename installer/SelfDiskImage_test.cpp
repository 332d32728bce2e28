/*
 * Tests the disk image helpers against files built in a temporary root. Images are assembled as
 * filler bytes, a property list and a 512-byte trailer whose big-endian fields at 216 and 224 give
 * the list's offset and length, and ReadProductDetails is checked on each. Further tests cover
 * paths that are no regular file, with an alarm guarding against a blocked read, and an image busy
 * as a running program. Others cover tree comparison in ContentsEqual, volume lookup steered by a
 * facts file under the root, and image lookup through the hdiutil found under the root.
 */
#include "installer/SelfDiskImage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "foundation/utils/ChildProcess.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using Result = SelfDiskImage::ReadResult;
using testing_support::TempRoot;

// Creates the parent folders first, so a caller can write a deep path such as a bundle's
// executable in one step; an existing file is overwritten.
void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the eight bytes from last to first, shifting `value` right by 8 each step, so the most
// significant byte lands at `at`: 100 gives seven zero bytes, then 0x64 at at+7. `bytes` must
// already hold at+8 bytes.
void PutBigEndian(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[at + static_cast<size_t>(i)] = char(value & 0xFF);
}

// Data, the property list, then a trailer pointing at (`offset`, `length`).
std::string Image(const std::string& plist, uint64_t offset, uint64_t length) {
  // The trailer is 512 bytes, the size the reader takes from the end of the file; all but the
  // marker and the two fields stay zero.
  std::string trailer(512, '\0');
  trailer.replace(0, 4, "koly");
  PutBigEndian(trailer, 216, offset);
  PutBigEndian(trailer, 224, length);
  // The 100 filler bytes mean a list placed right after them starts at offset 100, the offset
  // Whole uses.
  return std::string(100, 'd') + plist + trailer;
}

// A key ahead of ProductDetails, with its own string, checks that the reader takes the string
// after the right key and not the first string in the list.
std::string Plist(const std::string& details) {
  return "<plist><dict><key>Other</key><string>no</string><key>ProductDetails</key>" + details +
         "</dict></plist>";
}

// An image whose trailer points exactly at the list holding `details`.
std::string Whole(const std::string& details) {
  // The length is the whole list's size, so the trailer covers the list exactly and nothing past
  // it.
  return Image(Plist(details), 100, Plist(details).size());
}

TEST(SelfDiskImage, ProductDetailsComeOnlyFromATrailerThatFitsTheFile) {
  const std::string good = Plist("<string>eyJhIjoxfQ==</string>");
  // With offset max and length 2 the 64-bit sum wraps round to 1, so a range check that only adds
  // would think the list fits.
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    std::string bytes;
    Result expected;
    const char* text;
  };
  // The last case covers only the list's first 20 bytes, which end before the ProductDetails key,
  // so a key that is in the file but outside the trailer's range must not be found.
  const Case cases[] = {
      {"valid", Whole("<string>eyJhIjoxfQ==</string>"), Result::kFound, "eyJhIjoxfQ=="},
      {"empty text", Whole("<string></string>"), Result::kFound, ""},
      {"text kept as it is", Whole("<string> a\nb </string>"), Result::kFound, " a\nb "},
      {"shorter than a trailer", std::string(511, 'x'), Result::kNoData, ""},
      {"empty file", "", Result::kNoData, ""},
      {"offset past the end", Image(good, 1 << 20, good.size()), Result::kNoData, ""},
      {"length past the end", Image(good, 100, 1 << 20), Result::kNoData, ""},
      {"offset and length overflow", Image(good, max, 2), Result::kNoData, ""},
      {"huge length", Image(good, 0, max), Result::kNoData, ""},
      {"no key", Image("<plist/>", 100, 8), Result::kNoData, ""},
      {"no string after the key", Whole("<true/>"), Result::kNoData, ""},
      {"string not closed", Whole("<string>abc"), Result::kNoData, ""},
      {"key outside the list", Image(good, 100, 20), Result::kNoData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so no image from an earlier case is left behind.
    TempRoot root;
    const std::string path = root.Under("image.dmg");
    Write(path, c.bytes);
    std::string text;
    EXPECT_EQ(SelfDiskImage::ReadProductDetails(path, text), c.expected);
    // Failing cases expect the text to stay empty, as it started.
    EXPECT_EQ(text, c.text);
  }
}

// A missing image, a folder or a pipe nobody writes is unreadable at once;
// an alarm ends a read that waits on the pipe.
bool ImagesThatAreNoFilesAreUnreadable() {
  // If a read blocks on the pipe, SIGALRM kills this child after 10 seconds, and that exit is not
  // the code 0 the test expects.
  alarm(10);
  TempRoot root;
  fs::create_directory(root.Under("folder.dmg"));
  // A pipe with no writer: opening it to read would block, so the reader has to turn it away
  // before waiting.
  if (mkfifo(root.Under("pipe.dmg").c_str(), 0644) != 0) return false;
  for (const char* name : {"none.dmg", "folder.dmg", "pipe.dmg"}) {
    // The sentinel shows that an unreadable image leaves `text` as it was.
    std::string text = "untouched";
    if (SelfDiskImage::ReadProductDetails(root.Under(name), text) != Result::kUnreadable ||
        text != "untouched")
      return false;
  }
  return true;
}

TEST(SelfDiskImageDeathTest, ImagesThatAreNoFilesAreUnreadable) {
  // The threadsafe style runs the check in a freshly started copy of the test binary, so the alarm
  // and a blocked read stay out of the test runner.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(ImagesThatAreNoFilesAreUnreadable() ? 0 : 1), testing::ExitedWithCode(0),
              "");
}

// The installer's own image is only read: an image that no process may open
// for writing (read-only, and busy as a running program, which even root
// cannot write) still gives its launch data.
TEST(SelfDiskImage, ImageThatCannotBeWrittenIsStillRead) {
  TempRoot root;
  const std::string path = root.Under("image.dmg");
  // The image begins with a real program's bytes so it can be launched; the list follows them, and
  // the trailer's offset is the program's size.
  std::ifstream program("/bin/sleep", std::ios::binary);
  const std::string code((std::istreambuf_iterator<char>(program)), {});
  ASSERT_FALSE(code.empty());
  const std::string plist = Plist("<string>eyJhIjoxfQ==</string>");
  // Image with an empty list and zero fields, minus its 100 filler bytes, leaves a blank 512-byte
  // trailer to fill in.
  std::string trailer = Image("", 0, 0).substr(100);
  PutBigEndian(trailer, 216, code.size());
  PutBigEndian(trailer, 224, plist.size());
  Write(path, code + plist + trailer);
  // Owner read and execute only, so no write permission is left.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
  pid_t pid = 0;
  // Running the image itself with the argument 30 keeps it busy as a program while it is read.
  ASSERT_TRUE(
      KIVOUtils::ChildProcess::Start(path, {"30"}, KIVOUtils::ChildProcess::Output::kDiscard, pid));
  std::string text;
  const Result result = SelfDiskImage::ReadProductDetails(path, text);
  // Killed and reaped straight after the read, before the expectations, so the process ends
  // whatever the result.
  kill(pid, SIGKILL);
  int status = 0;
  (void)KIVOUtils::ChildProcess::Wait(pid, status);
  EXPECT_EQ(result, Result::kFound);
  EXPECT_EQ(text, "eyJhIjoxfQ==");
}

TEST(SelfDiskImage, ContentsEqualComparesWholeTrees) {
  TempRoot root;
  const std::string a = root.Under("a"), b = root.Under("b");
  Write(a + "/Contents/MacOS/Install", "binary");
  Write(b + "/Contents/MacOS/Install", "binary");
  fs::create_symlink("MacOS/Install", a + "/Contents/link");
  fs::create_symlink("MacOS/Install", b + "/Contents/link");
  EXPECT_TRUE(SelfDiskImage::ContentsEqual(a, b));
  // A trailing slash names the same folder, which counts as equal.
  EXPECT_TRUE(SelfDiskImage::ContentsEqual(a, a + "/"));

  // Same length and one byte different, so sizes alone cannot pass it.
  Write(b + "/Contents/MacOS/Install", "binarx");
  EXPECT_FALSE(SelfDiskImage::ContentsEqual(a, b));
  Write(b + "/Contents/MacOS/Install", "binary");
  // One extra file, even an empty one, makes the trees differ.
  Write(b + "/Contents/extra", "");
  EXPECT_FALSE(SelfDiskImage::ContentsEqual(a, b));
  fs::remove(b + "/Contents/extra");
  fs::remove(b + "/Contents/link");
  // A link with a different target makes the trees differ, though its target does not exist.
  fs::create_symlink("MacOS/Other", b + "/Contents/link");
  EXPECT_FALSE(SelfDiskImage::ContentsEqual(a, b));
  EXPECT_FALSE(SelfDiskImage::ContentsEqual(a, root.Under("missing")));
  // A folder against a file from its own tree is unequal.
  EXPECT_FALSE(SelfDiskImage::ContentsEqual(a, a + "/Contents/MacOS/Install"));
}

TEST(SelfDiskImage, VolumeIsFoundByPathOrByContentsAndMustBeRemovable) {
  struct Case {
    const char* name;
    const char* facts;
    const char* appPath;  // below the root
    bool expected;
  };
  const Case cases[] = {
      {"10.11: inside the volume", R"({"osVersion": "10.11.6"})", "Volumes/Disk/Install.app", true},
      {"10.11: a copy elsewhere", R"({"osVersion": "10.11.6"})", "Translocated/Install.app", false},
      {"10.15: inside the volume", "{}", "Volumes/Disk/Install.app", true},
      {"10.15: an equal copy elsewhere", "{}", "Translocated/Install.app", true},
      {"10.15: a different copy", "{}", "Changed/Install.app", false},
      {"not removable", R"({"volumes": {"/Volumes/Disk": {"removable": false}}})",
       "Volumes/Disk/Install.app", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // The facts file under the root sets the OS version and volume properties the lookup reads;
    // the cases treat the empty object as 10.15.
    Write(root.Under(".platform-facts.json"), c.facts);
    // A second volume holding a different app must not be chosen.
    Write(root.Under("Volumes/Aaa/Other.app/Contents/x"), "other");
    for (const char* folder : {"Volumes/Disk", "Translocated", "Changed"})
      Write(root.Under(folder) + "/Install.app/Contents/MacOS/Install", "installer");
    Write(root.Under("Changed/Install.app/Contents/MacOS/Install"), "changed");
    std::string volume;
    EXPECT_EQ(SelfDiskImage::FindVolume(root.Under(c.appPath), volume), c.expected);
    if (c.expected) {
      // Even a match through a copy elsewhere reports the volume and not the copy's folder.
      EXPECT_EQ(volume, root.Under("Volumes/Disk"));
    }
  }
}

TEST(SelfDiskImage, ImagePathComesFromTheMountTable) {
  TempRoot root;
  root.InstallMacOSTools();
  Write(root.Under("source/Install.app/Contents/Info.plist"), "<plist/>");
  const std::string hdiutil = root.Under("usr/bin/hdiutil");
  const std::string image = root.Under("Quorvane Installer.dmg");
  int status = -1;
  ASSERT_TRUE(KIVOUtils::ChildProcess::Run(
      hdiutil, {"create", "-srcfolder", root.Under("source"), "-quiet", image}, status));
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(KIVOUtils::ChildProcess::Run(hdiutil, {"attach", image, "-quiet"}, status));
  ASSERT_EQ(status, 0);

  std::string path;
  // The mount point with a trailing slash still maps to the attached image.
  EXPECT_TRUE(SelfDiskImage::ImagePathForVolume(root.Under("Volumes/Quorvane Installer/"), path));
  EXPECT_EQ(path, image);
  // A volume with nothing attached answers false.
  EXPECT_FALSE(SelfDiskImage::ImagePathForVolume(root.Under("Volumes/Other"), path));
}

}  // namespace
