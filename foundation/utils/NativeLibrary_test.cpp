#include "foundation/utils/NativeLibrary.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/utils/testing/TempRoot.h"
#include "foundation/utils/testing/UtilityLogCapture.h"

namespace KIVOUtils {
namespace {

using testing_support::TempRoot;
using testing_support::UtilityLogCapture;

constexpr char kFixture[] = QUORVANE_FIXTURE_LIBRARY;
constexpr char kSymbol[] = "FixtureLibraryAnswer";
constexpr int kWarn = 40;

using AnswerFunction = int (*)();

int CallAnswer(const NativeLibrary& library) {
  auto function = reinterpret_cast<AnswerFunction>(library.getMethodHandle(kSymbol));
  return function != nullptr ? function() : -1;
}

TEST(NativeLibrary, LoadsAndResolvesExportedFunctions) {
  NativeLibrary library;
  EXPECT_FALSE(library.isLoaded());
  ASSERT_TRUE(library.loadLibraryWithPath(kFixture));
  EXPECT_TRUE(library.isLoaded());
  EXPECT_EQ(CallAnswer(library), 42);
  EXPECT_EQ(library.getMethodHandle("NoSuchFunction"), nullptr);
}

TEST(NativeLibrary, SecondLoadKeepsTheFirstLibrary) {
  NativeLibrary library;
  ASSERT_TRUE(library.loadLibraryWithPath(kFixture));
  EXPECT_TRUE(library.loadLibraryWithPath("/nonexistent/other.so"));
  EXPECT_EQ(CallAnswer(library), 42);
}

TEST(NativeLibrary, FailedLoadsAreLoggedAndLeaveTheObjectUsable) {
  TempRoot root;
  const struct Case {
    const char* name;
    std::string path;
    std::string error;  // part of the loader's error text
  } cases[] = {
      {"missing file", root.Under("missing.so"), "No such file"},
      {"not a library", root.path() + "/tmp", ""},
      {"empty path", "", "empty path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    NativeLibrary library;
    EXPECT_FALSE(library.loadLibraryWithPath(c.path));
    EXPECT_FALSE(library.isLoaded());
    ASSERT_EQ(capture.Lines().size(), 1u);
    const auto line = capture.Lines()[0];
    EXPECT_EQ(line.level, kWarn);
    EXPECT_EQ(line.component, "NativeLibrary");
    EXPECT_EQ(line.message.rfind("Unable to load library at path: " + c.path + ". Error: ", 0), 0u);
    EXPECT_NE(line.message.find(c.error), std::string::npos);

    EXPECT_TRUE(library.loadLibraryWithPath(kFixture));
    EXPECT_EQ(CallAnswer(library), 42);
  }
}

TEST(NativeLibrary, NothingLoadedAnswersNullWithoutLogging) {
  UtilityLogCapture capture;
  NativeLibrary library;
  EXPECT_EQ(library.getMethodHandle(kSymbol), nullptr);
  EXPECT_FALSE(library.unloadLibrary());
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(NativeLibrary, UnloadTwiceAnswersTrueThenFalse) {
  NativeLibrary library;
  ASSERT_TRUE(library.loadLibraryWithPath(kFixture));
  EXPECT_TRUE(library.unloadLibrary());
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.getMethodHandle(kSymbol), nullptr);
  EXPECT_FALSE(library.unloadLibrary());
  EXPECT_TRUE(library.loadLibraryWithPath(kFixture));
}

}  // namespace
}  // namespace KIVOUtils
