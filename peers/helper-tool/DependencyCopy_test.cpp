/*
 * Tests of DependencyCopy. They show which executable path gives which base folder, and that Check
 * accepts only the relaunch's one library pair, compared as normalized text. Verify, on an image
 * of signed files in a temporary root, never writes to it. It refuses a library that is missing,
 * unsigned, altered, a folder or reached through a link. It takes the library from the copy when
 * the installer runs from one.
 */
#include "peers/helper-tool/DependencyCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Dependency = ActionRequest::Dependency;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

TEST(DependencyCopy, BaseIsTheFolderHoldingTheBundle) {
  struct Case {
    const char* name;
    const char* executable;
    const char* expected;
  };
  // The search goes up from the executable's folder and stops at the first folder whose name is
  // longer than ".app" and ends in it. So Inner.app wins over Outer.app, and a folder named just
  // ".app" is no bundle.
  const Case cases[] = {
      {"installer bundle", "/Volumes/M/Install.app/Contents/MacOS/Install", "/Volumes/M"},
      {"nested bundle: the nearest", "/A/Outer.app/Contents/B/Inner.app/Contents/MacOS/x",
       "/A/Outer.app/Contents/B"},
      {"no bundle: its own folder", "/opt/tools/run", "/opt/tools"},
      {"a folder named only .app is none", "/A/.app/Contents/MacOS/x", "/A/.app/Contents/MacOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DependencyCopy::BaseFolder(c.executable), c.expected);
  }
}

// Only what the installer's relaunch sends in ESD mode: its image's library
// into "resources". Every other pair would have root write where its caller
// chose.
TEST(DependencyCopy, OnlyTheRelaunchsLibraryPairIsAccepted) {
  const std::string image = "/Volumes/M";
  const Dependency esd{"/Volumes/M/resources/OravoKPM.dylib", "resources", false};
  struct Case {
    const char* name;
    std::vector<Dependency> dependencies;
    HelperError expected;
  };
  // Both sides go through lexically_normal and a trailing separator is dropped. So
  // "/Volumes//M/./resources/OravoKPM.dylib" and "resources/" match, while "../resources" stays as
  // it is and fails.
  const Case cases[] = {
      {"none", {}, HelperError::kNone},
      {"the ESD pair", {esd}, HelperError::kNone},
      {"the ESD pair spelled with extra separators",
       {{"/Volumes//M/./resources/OravoKPM.dylib", "resources/", false}},
       HelperError::kNone},
      {"another file of the image",
       {{"/Volumes/M/resources/K.dylib", "resources", false}},
       HelperError::kDependencyRefused},
      {"the installer into a folder of the caller's choice",
       {{"/Volumes/M/Install.app/Contents/MacOS/Install", "fill/d1", false}},
       HelperError::kDependencyRefused},
      {"the library named relative to the image",
       {{"resources/OravoKPM.dylib", "resources", false}},
       HelperError::kDependencyRefused},
      {"the library of another image",
       {{"/Volumes/N/resources/OravoKPM.dylib", "resources", false}},
       HelperError::kDependencyRefused},
      {"another destination", {{esd.source, "lib", false}}, HelperError::kDependencyRefused},
      {"a folder in resources",
       {{esd.source, "resources/sub", false}},
       HelperError::kDependencyRefused},
      {"an absolute destination",
       {{esd.source, "/Volumes/M/resources", false}},
       HelperError::kDependencyRefused},
      {"a destination climbing out",
       {{esd.source, "../resources", false}},
       HelperError::kDependencyRefused},
      {"the pair as a folder", {{esd.source, "resources", true}}, HelperError::kDependencyRefused},
      {"the pair twice", {esd, esd}, HelperError::kDependencyRefused},
      {"a pair more", {esd, {esd.source, "fill/d1", false}}, HelperError::kDependencyRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DependencyCopy::Check(c.dependencies, image), c.expected);
  }
  // Normalized "/" equals its root path, which Check refuses before looking at the pair.
  EXPECT_EQ(DependencyCopy::Check({{"/resources/OravoKPM.dylib", "resources", false}}, "/"),
            HelperError::kDependencyRefused)
      << "an image at the top of the disk has no base";
}

// An image: M/Install.app/Contents/MacOS/Install, the maker's
// M/resources/OravoKPM.dylib and M/resources/K.dylib.
class DependencyCopyTest : public ::testing::Test {
 protected:
  // Each file gets the maker's signature beside it. K.dylib is a second signed library, so a pair
  // naming it is refused for its name, not its signature.
  void SetUp() override {
    WriteFile(Medium("Install.app/Contents/MacOS/Install"), "program", 0755);
    testing_support::SignWith(Medium("Install.app/Contents/MacOS/Install"),
                              testing_support::MakerSigner());
    for (const char* library : {"resources/OravoKPM.dylib", "resources/K.dylib"}) {
      WriteFile(Medium(library), "library", 0755);
      testing_support::SignWith(Medium(library), testing_support::MakerSigner());
    }
  }
  std::string Medium(const std::string& relative) const { return root_.Under("M/" + relative); }
  std::string Executable() const { return Medium("Install.app/Contents/MacOS/Install"); }
  Dependency Esd() const { return {Medium("resources/OravoKPM.dylib"), "resources", false}; }

  // Every file below the root with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
      if (!entry.is_directory()) files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
  }

  TempRoot root_;
};

// An image used in place is never written to: the one pair accepted names
// the library where it lies, and any other is refused before anything.
TEST_F(DependencyCopyTest, AnImageUsedInPlaceIsNeverWrittenTo) {
  std::vector<Dependency> fill;
  // Ten pairs fail at once on the count of one.
  for (int i = 0; i < 10; ++i) fill.push_back({Executable(), "fill/d" + std::to_string(i), false});
  struct Case {
    const char* name;
    std::vector<Dependency> dependencies;
    HelperError expected;
  };
  const Case cases[] = {
      {"the ESD pair", {Esd()}, HelperError::kNone},
      {"the installer ten times into folders of the caller's", fill,
       HelperError::kDependencyRefused},
      {"the ESD pair, then another",
       {Esd(), {Medium("resources/K.dylib"), "lib", false}},
       HelperError::kDependencyRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each call and compared after, whatever Verify answers.
    const auto before = Files();
    // Medium("") ends in a separator, which Normal drops before the image is compared.
    EXPECT_EQ(DependencyCopy::Verify(Executable(), c.dependencies, Medium("")), c.expected);
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(fs::exists(Medium("fill")));
    EXPECT_FALSE(fs::exists(Medium("lib")));
  }
}

// The library the pair names must be the maker's file, where it lies in the
// base, reached through no link.
TEST_F(DependencyCopyTest, TheLibraryMustBeTheMakersFileWhereItLies) {
  // A signed library outside the base: in the link cases it would verify, so only the link rule
  // refuses it.
  WriteFile(root_.Under("outside/OravoKPM.dylib"), "library", 0755);
  testing_support::SignWith(root_.Under("outside/OravoKPM.dylib"), testing_support::MakerSigner());
  const std::string library = Medium("resources/OravoKPM.dylib");
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"missing", [&] { fs::remove(library); }},
      {"unsigned", [&] { fs::remove(library + ".sig"); }},
      {"changed after signing", [&] { WriteFile(library, "library, changed", 0755); }},
      {"a link to the maker's file elsewhere",
       [&] {
         fs::remove(library);
         fs::create_symlink(root_.Under("outside/OravoKPM.dylib"), library);
       }},
      {"in a linked folder",
       [&] {
         fs::remove_all(Medium("resources"));
         fs::create_directory_symlink(root_.Under("outside"), Medium("resources"));
       }},
      {"a folder", [&] {
         fs::remove(library);
         fs::create_directory(library);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a link or a folder in place. Rebuilding resources and
    // rerunning SetUp restores every file with its signature.
    fs::remove_all(Medium("resources"));
    SetUp();
    c.change();
    EXPECT_EQ(DependencyCopy::Verify(Executable(), {Esd()}, Medium("")),
              HelperError::kDependencyRefused);
  }
  // Check already refuses, since the image "/" is the root.
  EXPECT_EQ(DependencyCopy::Verify("/Install.app/Contents/MacOS/Install",
                                   {{"/resources/OravoKPM.dylib", "resources", false}}, "/"),
            HelperError::kDependencyRefused);
  // With no pair, Verify returns after Check and reads nothing, even for a base at the root.
  EXPECT_EQ(DependencyCopy::Verify("/Install.app/Contents/MacOS/Install", {}, "/"),
            HelperError::kNone);
}

// The installer runs from a private copy of the image: the pair, named in the
// image, is taken from the copy, and neither is written to.
TEST_F(DependencyCopyTest, ThePairNamedInTheImageIsTakenFromItsCopy) {
  const std::string copy = root_.Under("copy");
  fs::copy(Medium(""), copy, fs::copy_options::recursive);
  // The image's library now differs from its signature, while the copy still holds the signed
  // bytes.
  WriteFile(Medium("resources/OravoKPM.dylib"), "the user's library, changed since the copy");
  const auto before = Files();
  // The base is the copy's folder, so the library checked is the copy's, and the call passes
  // though the pair names the image.
  EXPECT_EQ(
      DependencyCopy::Verify(copy + "/Install.app/Contents/MacOS/Install", {Esd()}, Medium("")),
      HelperError::kNone);
  EXPECT_EQ(Files(), before);
  // Only the copy's library is gone; a refusal shows the image's was not consulted.
  fs::remove(copy + "/resources/OravoKPM.dylib");
  EXPECT_EQ(
      DependencyCopy::Verify(copy + "/Install.app/Contents/MacOS/Install", {Esd()}, Medium("")),
      HelperError::kDependencyRefused)
      << "the image's library stood in for the copy's";
}

}  // namespace
