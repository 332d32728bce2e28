#include "peers/helper-tool/DependencyCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/testing/TempRoot.h"
#include "foundation/utils/testing/TestFiles.h"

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

// A medium below the root: M/Install.app/Contents/MacOS/Install, M/resources/K.dylib,
// M/bundle-data/{a,sub/b}, and outside it root/outside/secret.
class DependencyCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Medium("Install.app/Contents/MacOS/Install"), "program", 0755);
    WriteFile(Medium("resources/K.dylib"), "library");
    WriteFile(Medium("bundle-data/a"), "a");
    WriteFile(Medium("bundle-data/sub/b"), "b");
    WriteFile(root_.Under("outside/secret"), "secret");
  }
  std::string Medium(const std::string& relative) const { return root_.Under("M/" + relative); }
  std::string Executable() const { return Medium("Install.app/Contents/MacOS/Install"); }

  TempRoot root_;
};

TEST_F(DependencyCopyTest, CopiesIntoFoldersOfTheBase) {
  const std::vector<ActionRequest::Dependency> dependencies = {
      {Medium("resources/K.dylib"), "lib", false},
      {"resources/K.dylib", Medium("lib2/deeper"), false},
      {Medium("bundle-data"), "data/", true},
      // Where the installer's relaunch asks it to go: onto itself.
      {Medium("resources/K.dylib"), "resources", false},
  };
  ASSERT_EQ(DependencyCopy::CopyAll(Executable(), dependencies), HelperError::kNone);
  EXPECT_EQ(ReadFile(Medium("lib/K.dylib")), "library");
  EXPECT_EQ(ReadFile(Medium("lib2/deeper/K.dylib")), "library");
  EXPECT_EQ(ReadFile(Medium("data/bundle-data/sub/b")), "b");
  EXPECT_EQ(ReadFile(Medium("resources/K.dylib")), "library");
}

TEST_F(DependencyCopyTest, AFoldersEarlierCopyIsReplaced) {
  WriteFile(Medium("data/bundle-data/stale"), "old");
  ASSERT_EQ(DependencyCopy::CopyAll(Executable(), {{Medium("bundle-data"), "data", true}}),
            HelperError::kNone);
  EXPECT_FALSE(fs::exists(Medium("data/bundle-data/stale")));
  EXPECT_EQ(ReadFile(Medium("data/bundle-data/a")), "a");
}

TEST_F(DependencyCopyTest, RefusesWhatLeavesTheBaseAndCopiesNothing) {
  fs::create_directory_symlink(root_.Under("outside"), Medium("to-outside"));
  fs::create_symlink(root_.Under("outside/secret"), Medium("secret-link"));
  WriteFile(Medium("nest/nest/f"), "f");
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
      {"missing source", {Medium("resources/none"), "lib", false}},
      {"a folder given as file", {Medium("bundle-data"), "lib", false}},
      {"a file given as folder", {Medium("resources/K.dylib"), "lib", true}},
      {"the base itself", {Medium(""), "lib", true}},
      {"onto a folder holding the source", {Medium("nest/nest"), ".", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good dependency first: nothing may be copied before all are checked.
    EXPECT_EQ(DependencyCopy::CopyAll(Executable(),
                                      {{Medium("resources/K.dylib"), "lib", false}, c.dependency}),
              HelperError::kDependencyRefused);
    EXPECT_FALSE(fs::exists(Medium("lib")));
    EXPECT_FALSE(fs::exists(root_.Under("escaped")));
    EXPECT_FALSE(fs::exists(root_.Under("x")));
    EXPECT_FALSE(fs::exists(root_.Under("outside/K.dylib")));
    EXPECT_EQ(ReadFile(Medium("nest/nest/f")), "f");
  }
}

TEST_F(DependencyCopyTest, AnExecutableAtTheTopOfTheDiskHasNoBase) {
  EXPECT_EQ(DependencyCopy::CopyAll("/Install.app/Contents/MacOS/Install",
                                    {{Medium("resources/K.dylib"), "lib", false}}),
            HelperError::kDependencyRefused);
  EXPECT_EQ(DependencyCopy::CopyAll("/Install.app/Contents/MacOS/Install", {}), HelperError::kNone);
}

}  // namespace
