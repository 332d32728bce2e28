#include "foundation/utils/NativeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/posix/ScopedFd.h"
#include "testing/InjectedCode.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;
using platform::ScopedFd;
using testing_support::ScopedEnv;
using testing_support::TempRoot;
using testing_support::UtilityLogCapture;

constexpr char kFixture[] = QUORVANE_FIXTURE_LIBRARY;
// Answers 7 where the fixture answers 42, and leaves a marker file when loaded.
constexpr char kMarker[] = QUORVANE_MARKER_LIBRARY;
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

ScopedFd OpenForReading(const std::string& path) {
  return ScopedFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(NativeLibrary, LoadsTheOpenedFileWhateverNowLiesAtItsPath) {
  TempRoot root;
  const ScopedEnv marker("QUORVANE_MARKER_FILE", root.Under("loaded").c_str());
  const std::string path = root.Under("lib.so");
  fs::copy_file(kFixture, path);
  const ScopedFd opened = OpenForReading(path);
  ASSERT_TRUE(opened.valid());
  fs::copy_file(kMarker, root.Under("other.so"));
  fs::rename(root.Under("other.so"), path);

  NativeLibrary library;
  ASSERT_TRUE(library.loadLibraryFromDescriptor(opened.get(), path));
  EXPECT_EQ(CallAnswer(library), 42);
  EXPECT_FALSE(fs::exists(root.Under("loaded")));
  // The library's name is its own copy of the descriptor, open while it is loaded.
  Dl_info info{};
  ASSERT_NE(dladdr(library.getMethodHandle(kSymbol), &info), 0);
  EXPECT_EQ(fs::read_symlink(info.dli_fname), fs::path(root.Under("lib.so (deleted)")));
}

// A library that stays loaded after it was closed keeps the name it was loaded
// by: a later library whose descriptor gets the same number is still loaded.
TEST(NativeLibrary, ANameLeftByALibraryStillLoadedIsNotTakenForAnother) {
  TempRoot root;
  const ScopedEnv marker("QUORVANE_MARKER_FILE", root.Under("loaded").c_str());
  fs::copy_file(kFixture, root.Under("first.so"));
  fs::copy_file(kMarker, root.Under("second.so"));
  NativeLibrary first;
  void* held = nullptr;
  {
    const ScopedFd opened = OpenForReading(root.Under("first.so"));
    ASSERT_TRUE(first.loadLibraryFromDescriptor(opened.get(), root.Under("first.so")));
  }
  Dl_info info{};
  ASSERT_NE(dladdr(first.getMethodHandle(kSymbol), &info), 0);
  held = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(first.unloadLibrary());

  const ScopedFd opened = OpenForReading(root.Under("second.so"));
  NativeLibrary second;
  ASSERT_TRUE(second.loadLibraryFromDescriptor(opened.get(), root.Under("second.so")));
  EXPECT_EQ(CallAnswer(second), 7);
  EXPECT_TRUE(fs::exists(root.Under("loaded")));
  dlclose(held);
}

// Every load of a library that stays loaded leaves one more name with it (one
// per descriptor it was loaded through); however many there are, another
// library still finds a name of its own.
TEST(NativeLibrary, ManyNamesLeftByALibraryStillLoadedLeaveRoomForAnother) {
  constexpr int kNames = 150;
  TempRoot root;
  const ScopedEnv marker("QUORVANE_MARKER_FILE", root.Under("loaded").c_str());
  fs::copy_file(kFixture, root.Under("first.so"));
  fs::copy_file(kMarker, root.Under("second.so"));
  void* held = dlopen(root.Under("first.so").c_str(), RTLD_NOW);
  ASSERT_NE(held, nullptr);
  {
    // Open together, the copies take kNames numbers in a row; the loader
    // finds the file it holds through each and adds that name to it. The
    // names are made here rather than by loads under test, whose every
    // search would walk the names made so far: quadratic, and minutes long
    // under ThreadSanitizer, which rereads the process's mappings at each
    // load.
    std::vector<ScopedFd> copies;
    for (int name = 0; name < kNames; ++name) {
      copies.push_back(OpenForReading(root.Under("first.so")));
      void* again = dlopen(("/proc/self/fd/" + std::to_string(copies.back().get())).c_str(),
                           RTLD_NOW | RTLD_NOLOAD);
      ASSERT_EQ(again, held) << name;
      dlclose(again);
    }
  }
  // The numbers are free again, and their names still answer the held library.
  const ScopedFd opened = OpenForReading(root.Under("second.so"));
  NativeLibrary second;
  ASSERT_TRUE(second.loadLibraryFromDescriptor(opened.get(), root.Under("second.so")));
  EXPECT_EQ(CallAnswer(second), 7);
  EXPECT_TRUE(fs::exists(root.Under("loaded")));
  dlclose(held);
}

// A second load of a file the loader holds answers that library and adds the
// name it was asked by to it. The name outlives its descriptor while the
// library stays loaded, so a later library whose copy gets that number must
// still load itself.
TEST(NativeLibrary, ANameAddedToAHeldLibraryIsNotTakenForAnother) {
  const struct Case {
    const char* name;
    bool heldByPath;  // else held through a descriptor of its own
  } cases[] = {
      {"held by path", true},
      {"held through a descriptor", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const ScopedEnv marker("QUORVANE_MARKER_FILE", root.Under("loaded").c_str());
    const std::string firstPath = root.Under("first.so");
    const std::string secondPath = root.Under("second.so");
    fs::copy_file(kFixture, firstPath);
    fs::copy_file(kMarker, secondPath);
    const ScopedFd firstFile = OpenForReading(firstPath);
    NativeLibrary held;
    ASSERT_TRUE(c.heldByPath ? held.loadLibraryWithPath(firstPath)
                             : held.loadLibraryFromDescriptor(firstFile.get(), firstPath));
    NativeLibrary again;
    ASSERT_TRUE(again.loadLibraryFromDescriptor(firstFile.get(), firstPath));
    EXPECT_EQ(CallAnswer(again), 42);
    // Opened while the copy `again` keeps holds the lowest free number, which
    // the next copy then gets.
    const ScopedFd secondFile = OpenForReading(secondPath);
    ASSERT_TRUE(again.unloadLibrary());

    NativeLibrary second;
    ASSERT_TRUE(second.loadLibraryFromDescriptor(secondFile.get(), secondPath));
    EXPECT_EQ(CallAnswer(second), 7);
    EXPECT_TRUE(fs::exists(root.Under("loaded")));
  }
}

TEST(NativeLibrary, FailedDescriptorLoadsNameThePath) {
  TempRoot root;
  testing_support::WriteFile(root.Under("text.so"), "not a library");
  const ScopedFd text = OpenForReading(root.Under("text.so"));
  const struct Case {
    const char* name;
    int fd;
    std::string error;  // part of the error text
  } cases[] = {
      {"no descriptor", -1, "no descriptor"},
      {"not a library", text.get(), "/proc/self/fd/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    NativeLibrary library;
    EXPECT_FALSE(library.loadLibraryFromDescriptor(c.fd, root.Under("text.so")));
    EXPECT_FALSE(library.isLoaded());
    ASSERT_EQ(capture.Lines().size(), 1u);
    const std::string message = capture.Lines()[0].message;
    EXPECT_EQ(message.rfind("Unable to load library at path: " + root.Under("text.so"), 0), 0u);
    EXPECT_NE(message.find(c.error), std::string::npos);
  }
}

// What another user writes into a library file after it was checked and
// loaded reaches the loaded code when the file was loaded in place; the
// private copy made wherever another user may write keeps it out.
TEST(NativeLibrary, WritesIntoTheSourceOfACheckedCopyReachNothingLoaded) {
  if (!testing_support::kInjectedCodeRuns) GTEST_SKIP() << "the injected code is x86-64";
  const struct Case {
    const char* name;
    mode_t folderMode;
    bool reached;
  } cases[] = {
      {"only root may change it: loaded in place", 0755, true},
      {"others may change it: loaded from a copy", 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string path = root.Under("lib/fixture.so");
    const std::string marker = root.Under("injected-code-ran");
    fs::create_directories(root.Under("lib"));
    fs::copy_file(kFixture, path);
    testing_support::SignWith(path, testing_support::MakerSigner());
    ASSERT_EQ(chmod(root.Under("lib").c_str(), c.folderMode), 0);
    NativeLibrary library;
    {
      platform::VerifiedFile file;
      ASSERT_TRUE(CryptUtils::OpenSignedByOravo(path, file));
      ASSERT_TRUE(library.loadLibraryFromDescriptor(file.fd(), path));
    }
    const off_t offset = testing_support::FunctionOffset(path, kSymbol);
    ASSERT_GE(offset, 0);
    const std::string code = testing_support::InjectedCode(marker);
    const std::string original = testing_support::ReadFile(path).substr(offset, code.size());
    const ScopedFd source(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(pwrite(source.get(), code.data(), code.size(), offset),
              static_cast<ssize_t>(code.size()));
    EXPECT_EQ(CallAnswer(library), c.reached ? 1 : 42);
    EXPECT_EQ(fs::exists(marker), c.reached);
    // The code ran over what follows the function, which the unload runs.
    ASSERT_EQ(pwrite(source.get(), original.data(), original.size(), offset),
              static_cast<ssize_t>(original.size()));
  }
}

}  // namespace
}  // namespace KIVOUtils
