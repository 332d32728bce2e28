/*
 * Tests ImageSeal on a small image the fixture makes: a bundle with one program, a file whose name
 * needs escaping and a link to that file. The golden list fixes the exact text Make must write.
 * Seal is run twice and its list is then checked with the signature. Two tables list images Make
 * must refuse and texts Parse must refuse.
 */
#include "platform/imageseal/ImageSeal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr char kProgramDigest[] =
    "fba13a37a73d657dc0f1e671f0dc714f9891dd4da15ec45bd2a6f83e0434648e";  // "program\n"
constexpr char kXDigest[] = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

// The list of the image the fixture below makes, as it is written.
const std::string kGoldenList = std::string("image-seal 1\n") +
                                "folder 0755 Install.app\n"
                                "folder 0755 Install.app/Contents\n"
                                "folder 0755 Install.app/Contents/MacOS\n"
                                "file 0755 8 " +
                                kProgramDigest +
                                " Install.app/Contents/MacOS/Install\n"
                                "folder 0700 resources\n"
                                "file 0640 1 " +
                                kXDigest +
                                " resources/a%20b%25.txt\n"
                                "link resources/current a%20b%25.txt\n";

class ImageSealTest : public ::testing::Test {
 protected:
  // An image with a bundle, a name that needs escaping and a link.
  std::string MakeImage() {
    const std::string image = root_.Under("image");
    WriteFile(image + "/Install.app/Contents/MacOS/Install", "program\n", 0755);
    // The space and the '%' in the name exercise escaping; the file's one byte gives the size 1 in
    // the golden list.
    WriteFile(image + "/resources/a b%.txt", "x", 0640);
    // A relative link beside its target, so it stays inside the image.
    fs::create_symlink("a b%.txt", image + "/resources/current");
    // The empty suffix is the image folder itself, which is never listed, since Make lists only
    // what lies below it.
    for (const char* folder :
         {"", "/Install.app", "/Install.app/Contents", "/Install.app/Contents/MacOS"})
      chmod((image + folder).c_str(), 0755);
    // Only resources is 0700, which the golden list records as "folder 0700 resources".
    chmod((image + "/resources").c_str(), 0700);
    return image;
  }

  testing_support::TempRoot root_;
};

// The golden list also fixes the byte order: the "Install.app" paths come before "resources", and
// within resources "a b%.txt" comes before "current".
TEST_F(ImageSealTest, ListsEveryEntryInByteOrderAsWritten) {
  const std::string image = MakeImage();
  std::string text, error;
  ASSERT_TRUE(ImageSeal::Make(image, "Install.app", text, error)) << error;
  EXPECT_EQ(text, kGoldenList);
  std::vector<ImageSeal::Entry> entries;
  ASSERT_TRUE(ImageSeal::Parse(text, entries));
  // Four folders, two files and one link; index 5 is the escaped file and index 6 is the link.
  ASSERT_EQ(entries.size(), 7u);
  // Parse gives back the unescaped bytes of the path, not its written text.
  EXPECT_EQ(entries[5].path, "resources/a b%.txt");
  EXPECT_EQ(entries[5].mode, 0640u);
  EXPECT_EQ(entries[5].size, 1u);
  EXPECT_EQ(entries[5].sha256, kXDigest);
  EXPECT_EQ(entries[6].kind, ImageSeal::Kind::kLink);
  EXPECT_EQ(entries[6].target, "a b%.txt");
}

TEST_F(ImageSealTest, SealWritesTheMakersSignedListLeavingItselfOut) {
  const std::string image = MakeImage();
  const std::string bundle = image + "/Install.app";
  const testing_support::Signer maker = testing_support::MakerSigner();
  std::string error;
  ASSERT_TRUE(ImageSeal::Seal(bundle, maker.key, maker.chain, error)) << error;
  // Sealed again, the list still leaves out itself and its signature.
  ASSERT_TRUE(ImageSeal::Seal(bundle + "/", maker.key, maker.chain, error)) << error;
  // ListPath is relative to the image, so the image folder is put in front of it.
  const std::string list = image + "/" + ImageSeal::ListPath("Install.app");
  EXPECT_EQ(list, bundle + "/Contents/ImageSeal");
  // Seal's list equals Make's text, so the second run left out the list and signature the first
  // run wrote, and the trailing slash named the same bundle.
  EXPECT_EQ(ReadFile(list), kGoldenList);
  EXPECT_TRUE(CodeSignature::Verify(list, ReadFile(QUORVANE_TEST_ROOT_CERTIFICATE)).valid());
}

TEST_F(ImageSealTest, WhatNoListCanStandForIsRefused) {
  const struct Case {
    const char* name;
    void (*plant)(const std::string& image);
  } cases[] = {
      {"a pipe", [](const std::string& image) { mkfifo((image + "/pipe").c_str(), 0644); }},
      {"a link out of the image",
       [](const std::string& image) { fs::create_symlink("../../etc", image + "/resources/up"); }},
      {"an absolute link",
       [](const std::string& image) { fs::create_symlink("/etc/passwd", image + "/passwd"); }},
  };
  // A pipe is neither folder, file nor link; "../../etc" from resources normalises to "../etc";
  // and an absolute target is refused outright.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // fs::create_symlink throws when the link already exists, so the previous case's image is
    // removed before MakeImage runs again.
    fs::remove_all(root_.Under("image"));
    const std::string image = MakeImage();
    c.plant(image);
    std::string text, error;
    EXPECT_FALSE(ImageSeal::Make(image, "Install.app", text, error));
    // Each refusal must name the path it concerns, which lies below `image`.
    EXPECT_NE(error.find(image), std::string::npos) << error;
  }
}

TEST(ImageSealParse, TextThatIsNoListIsRefused) {
  // A valid file line up to its path, used by the cases about paths and their folders.
  const std::string file = std::string("file 0644 1 ") + kXDigest + " ";
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"another header", "image-seal 2\n"},
      {"no line end at the end", "image-seal 1\nfolder 0755 a"},
      {"empty", ""},
      {"out of order", "image-seal 1\nfolder 0755 b\nfolder 0755 a\n"},
      {"twice", "image-seal 1\nfolder 0755 a\nfolder 0755 a\n"},
      {"its folder unlisted", "image-seal 1\n" + file + "a/b\n"},
      {"its folder listed as a file", "image-seal 1\n" + file + "a\n" + file + "a/b\n"},
      {"a mode of three digits", "image-seal 1\nfolder 755 a\n"},
      {"a mode that is not octal", "image-seal 1\nfolder 0855 a\n"},
      {"an upper-case digest",
       "image-seal 1\nfile 0644 1 2D711642B726B04401627CA9FBAC32F5C8530FB1903CC4DB02258717921A4881 "
       "a\n"},
      {"a short digest", "image-seal 1\nfile 0644 1 2d71 a\n"},
      {"no size", std::string("image-seal 1\nfile 0644 ") + kXDigest + " a\n"},
      {"a size that is no number", std::string("image-seal 1\nfile 0644 1k ") + kXDigest + " a\n"},
      {"a size past 64 bits",
       std::string("image-seal 1\nfile 0644 18446744073709551616 ") + kXDigest + " a\n"},
      {"an absolute path", "image-seal 1\nfolder 0755 /a\n"},
      {"a climbing path", "image-seal 1\nfolder 0755 a\nfolder 0755 a/..\n"},
      {"an empty part", "image-seal 1\nfolder 0755 a\nfolder 0755 a//b\n"},
      {"an escaped NUL", "image-seal 1\nfolder 0755 a%00\n"},
      {"a broken escape", "image-seal 1\nfolder 0755 a%4\n"},
      {"a link out of the image", "image-seal 1\nlink a ../b\n"},
      {"an absolute link", "image-seal 1\nlink a /etc/passwd\n"},
      {"an unknown kind", "image-seal 1\ndevice 0644 a\n"},
      {"a field too many", "image-seal 1\nfolder 0755 a b\n"},
      {"a blank line", "image-seal 1\n\n"},
  };
  // Each text has a single flaw; for example, "a size past 64 bits" is 2 to the 64th, one more
  // than uint64_t holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ImageSeal::Entry> entries;
    EXPECT_FALSE(ImageSeal::Parse(c.text, entries));
  }
  std::vector<ImageSeal::Entry> entries;
  // A header alone is a valid list of an empty image.
  EXPECT_TRUE(ImageSeal::Parse("image-seal 1\n", entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace platform
