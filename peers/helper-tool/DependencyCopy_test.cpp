#include "peers/helper-tool/DependencyCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

TEST(DependencyCopy, BaseIsTheFolderHoldingTheBundle) {
  struct Case {
    const char* name;
    const char* executable;
    const char* expected;
  };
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

// A medium below the root: M/Install.app/Contents/MacOS/Install, the maker's
// M/resources/K.dylib, M/bundle-data/{a,sub/b}, and outside it root/outside/secret.
class DependencyCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Medium("Install.app/Contents/MacOS/Install"), "program", 0755);
    WriteFile(Medium("resources/K.dylib"), "library", 0755);
    testing_support::SignWith(Medium("resources/K.dylib"), testing_support::MakerSigner());
    WriteFile(Medium("bundle-data/a"), "a");
    WriteFile(Medium("bundle-data/sub/b"), "b");
    WriteFile(root_.Under("outside/secret"), "secret");
  }
  std::string Medium(const std::string& relative) const { return root_.Under("M/" + relative); }
  std::string Executable() const { return Medium("Install.app/Contents/MacOS/Install"); }

  TempRoot root_;
};

TEST_F(DependencyCopyTest, CopiesTheMakersFilesIntoFoldersOfTheBase) {
  const std::vector<ActionRequest::Dependency> dependencies = {
      {Medium("resources/K.dylib"), "lib", false},
      {"resources/K.dylib", Medium("lib2/deeper"), false},
      // Where the installer's relaunch asks it to go: onto itself.
      {Medium("resources/K.dylib"), "resources", false},
  };
  ASSERT_EQ(DependencyCopy::CopyAll(Executable(), dependencies, Medium("")), HelperError::kNone);
  EXPECT_EQ(ReadFile(Medium("lib/K.dylib")), "library");
  EXPECT_EQ(ReadFile(Medium("lib2/deeper/K.dylib")), "library");
  EXPECT_EQ(testing_support::FileMode(Medium("lib/K.dylib")), 0755);
  EXPECT_EQ(ReadFile(Medium("resources/K.dylib")), "library");
  // Only the file goes: what was verified.
  EXPECT_FALSE(fs::exists(Medium("lib/K.dylib.sig")));
  EXPECT_EQ(std::distance(fs::directory_iterator(Medium("lib")), fs::directory_iterator()), 1);
}

TEST_F(DependencyCopyTest, AnEarlierFileIsReplacedAndALinkThereNotFollowed) {
  fs::create_directories(Medium("lib"));
  fs::create_symlink(root_.Under("outside/secret"), Medium("lib/K.dylib"));
  ASSERT_EQ(DependencyCopy::CopyAll(Executable(), {{Medium("resources/K.dylib"), "lib", false}},
                                    Medium("")),
            HelperError::kNone);
  EXPECT_FALSE(fs::is_symlink(Medium("lib/K.dylib")));
  EXPECT_EQ(ReadFile(Medium("lib/K.dylib")), "library");
  EXPECT_EQ(ReadFile(root_.Under("outside/secret")), "secret");
}

TEST_F(DependencyCopyTest, RefusesWhatLeavesTheBaseOrIsNotTheMakersAndCopiesNothing) {
  fs::create_directory_symlink(root_.Under("outside"), Medium("to-outside"));
  fs::create_directory_symlink(Medium("bundle-data"), Medium("to-inside"));
  fs::create_symlink(root_.Under("outside/secret"), Medium("secret-link"));
  WriteFile(Medium("resources/unsigned.dylib"), "unsigned");
  WriteFile(Medium("resources/changed.dylib"), "library, changed");
  fs::copy_file(Medium("resources/K.dylib.sig"), Medium("resources/changed.dylib.sig"));
  struct Case {
    const char* name;
    ActionRequest::Dependency dependency;
  };
  const Case cases[] = {
      {"destination climbs out", {Medium("resources/K.dylib"), "../escaped", false}},
      {"destination climbs in the middle", {Medium("resources/K.dylib"), "lib/../../x", false}},
      {"source climbs out", {Medium("../outside/secret"), "lib", false}},
      {"absolute source outside", {root_.Under("outside/secret"), "lib", false}},
      {"absolute destination outside", {Medium("resources/K.dylib"), root_.Under("x"), false}},
      {"source links outside", {Medium("secret-link"), "lib", false}},
      {"destination links outside", {Medium("resources/K.dylib"), "to-outside", false}},
      {"destination passes a link inside", {Medium("resources/K.dylib"), "to-inside/x", false}},
      {"missing source", {Medium("resources/none"), "lib", false}},
      {"unsigned source", {Medium("resources/unsigned.dylib"), "lib", false}},
      {"source changed after signing", {Medium("resources/changed.dylib"), "lib", false}},
      {"a folder given as file", {Medium("bundle-data"), "lib", false}},
      {"a folder", {Medium("bundle-data"), "lib", true}},
      {"the base itself", {Medium(""), "lib", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good dependency first: nothing may be copied before all are checked.
    EXPECT_EQ(
        DependencyCopy::CopyAll(
            Executable(), {{Medium("resources/K.dylib"), "lib", false}, c.dependency}, Medium("")),
        HelperError::kDependencyRefused);
    EXPECT_FALSE(fs::exists(Medium("lib")));
    EXPECT_FALSE(fs::exists(root_.Under("escaped")));
    EXPECT_FALSE(fs::exists(root_.Under("x")));
    EXPECT_FALSE(fs::exists(root_.Under("outside/K.dylib")));
    EXPECT_FALSE(fs::exists(Medium("bundle-data/x")));
  }
}

TEST_F(DependencyCopyTest, AnExecutableAtTheTopOfTheDiskHasNoBase) {
  EXPECT_EQ(DependencyCopy::CopyAll("/Install.app/Contents/MacOS/Install",
                                    {{Medium("resources/K.dylib"), "lib", false}}, "/"),
            HelperError::kDependencyRefused);
  EXPECT_EQ(DependencyCopy::CopyAll("/Install.app/Contents/MacOS/Install", {}, "/"),
            HelperError::kNone);
}

// The installer runs from a private copy of the medium: what the request
// names in the medium is taken from the copy, and the medium is not touched.
TEST_F(DependencyCopyTest, ASourceNamedInTheImageIsTakenFromItsCopy) {
  const std::string copy = root_.Under("copy");
  fs::copy(Medium(""), copy, fs::copy_options::recursive);
  WriteFile(Medium("resources/K.dylib"), "the user's library, changed since the copy");
  ASSERT_EQ(DependencyCopy::CopyAll(copy + "/Install.app/Contents/MacOS/Install",
                                    {{Medium("resources/K.dylib"), "lib", false},
                                     {Medium("resources/K.dylib"), "resources", false}},
                                    Medium("")),
            HelperError::kNone);
  EXPECT_EQ(ReadFile(copy + "/lib/K.dylib"), "library");
  EXPECT_EQ(ReadFile(copy + "/resources/K.dylib"), "library");
  EXPECT_FALSE(fs::exists(Medium("lib")));
}

}  // namespace
