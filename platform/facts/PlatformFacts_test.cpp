/*
 * Table-driven checks of PlatformFacts: each case puts a facts file, or something else, at the
 * facts path and compares a query's answer with the expected one. Most tests build a fresh
 * TempRoot inside the loop so nothing carries over between cases. The volume test instead shares
 * one root and deletes the file before each case. SCOPED_TRACE names the failing case. One death
 * test runs queries in a child process so that a read waiting on a pipe can be ended by an alarm.
 */
#include "platform/facts/PlatformFacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using platform::PlatformFacts;
using testing_support::ScopedEnv;
using testing_support::WriteFacts;
using testing_support::WriteFile;

// One string comparison checks a whole version; {12, 1, 0} gives "12.1.0", which is how missing
// parts are seen to read as zero.
std::string VersionText(const PlatformFacts::OSVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

TEST(PlatformFacts, FactsPathComesFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* facts;
    const char* root;
    std::string expected;
  };
  // A null pointer stands for an unset variable. Root "/r/" is stripped to "/r" and root "/" to ""
  // before the file name is added. An empty QUORVANE_FACTS counts as unset, so the root still
  // decides.
  const Case cases[] = {
      {"neither set", nullptr, nullptr, "/.platform-facts.json"},
      {"root", nullptr, "/r", "/r/.platform-facts.json"},
      {"root with trailing slash", nullptr, "/r/", "/r/.platform-facts.json"},
      {"slash root", nullptr, "/", "/.platform-facts.json"},
      {"facts file wins", "/f/facts.json", "/r", "/f/facts.json"},
      {"empty facts variable", "", "/r", "/r/.platform-facts.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv facts("QUORVANE_FACTS", c.facts);
    ScopedEnv root("QUORVANE_ROOT", c.root);
    EXPECT_EQ(PlatformFacts::FactsPath(), c.expected);
  }
}

TEST(PlatformFacts, MacOSVersionFromTheFileElseDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::string expected;
  };
  // Every bad case must give the whole default 10.15.7, never a partial answer. "text after the
  // object" fails only because of failIfExtra. "deep nesting" opens 100000 arrays and never closes
  // them, so the reader fails or throws and the default follows. The padding in the last case is 2
  // << 20, or 2,097,152 bytes, past the 1 MiB limit, so even a valid osVersion is not read.
  const Case cases[] = {
      {"no file", std::nullopt, "10.15.7"},
      {"three numbers", R"({"osVersion": "11.2.3"})", "11.2.3"},
      {"member name in any case", R"({"OSVERSION": "10.13.6"})", "10.13.6"},
      {"two numbers", R"({"osVersion": "12.1"})", "12.1.0"},
      {"one number", R"({"osVersion": "13"})", "13.0.0"},
      {"other members only", R"({"administrator": true})", "10.15.7"},
      {"empty file", "", "10.15.7"},
      {"not JSON", "osVersion=11.0.0", "10.15.7"},
      {"unterminated", R"({"osVersion": "11.0.0")", "10.15.7"},
      {"text after the object", R"({"osVersion": "11.0.0"} x)", "10.15.7"},
      {"array", R"(["11.0.0"])", "10.15.7"},
      {"number instead of text", R"({"osVersion": 11.2})", "10.15.7"},
      {"words", R"({"osVersion": "eleven"})", "10.15.7"},
      {"four numbers", R"({"osVersion": "11.0.0.1"})", "10.15.7"},
      {"trailing dot", R"({"osVersion": "11.0."})", "10.15.7"},
      {"negative part", R"({"osVersion": "11.-1.0"})", "10.15.7"},
      {"empty text", R"({"osVersion": ""})", "10.15.7"},
      {"number too large", R"({"osVersion": "99999999999999999999.0.0"})", "10.15.7"},
      {"deep nesting", std::string(100000, '['), "10.15.7"},
      {"larger than a facts file",
       R"({"osVersion": "11.0.0", "pad": ")" + std::string(2 << 20, 'x') + "\"}", "10.15.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    if (c.file) WriteFacts(root, *c.file);
    EXPECT_EQ(VersionText(PlatformFacts::MacOSVersion()), c.expected);
  }
}

TEST(PlatformFacts, ForcedAdministratorOnlyWhenABool) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<bool> expected;
  };
  // "Administrator" checks that the member name matches in any case; the text "true" must not pass
  // as a bool.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"absent member", R"({"osVersion": "11.0.0"})", std::nullopt},
      {"forced yes", R"({"administrator": true})", true},
      {"forced no", R"({"Administrator": false})", false},
      {"text is not a bool", R"({"administrator": "true"})", std::nullopt},
      {"malformed file", R"({"administrator": true)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    if (c.file) WriteFacts(root, *c.file);
    EXPECT_EQ(PlatformFacts::ForcedAdministrator(), c.expected);
  }
}

TEST(PlatformFacts, ForcedAuthorizationPromptOnlyCancelOrDeny) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> expected;
  };
  // The member name may be in any case, but the answer must match exactly.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"cancelled", R"({"authorizationPrompt": "cancel"})", "cancel"},
      {"denied, member name in any case", R"({"AUTHORIZATIONPROMPT": "deny"})", "deny"},
      {"another answer", R"({"authorizationPrompt": "allow"})", std::nullopt},
      {"answer in other case", R"({"authorizationPrompt": "Cancel"})", std::nullopt},
      {"not a text", R"({"authorizationPrompt": false})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    if (c.file) WriteFacts(root, *c.file);
    EXPECT_EQ(PlatformFacts::ForcedAuthorizationPrompt(), c.expected);
  }
}

TEST(PlatformFacts, OnlyARegularFileIsRead) {
  struct Case {
    const char* name;
    void (*place)(const std::string& path);
    const char* version;
    std::optional<bool> administrator;
  };
  // A folder and a link to /dev/zero must both give defaults, while a link to a regular file must
  // be followed and read. The check therefore has to look at what a link points to rather than at
  // the link itself.
  const Case cases[] = {
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "10.15.7", std::nullopt},
      {"link to a device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "10.15.7", std::nullopt},
      {"link to a regular file",
       [](const std::string& path) {
         WriteFile(path + ".real", R"({"osVersion": "11.0.0", "administrator": true})");
         std::filesystem::create_symlink(path + ".real", path);
       },
       "11.0.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    c.place(root.Under(".platform-facts.json"));
    EXPECT_EQ(VersionText(PlatformFacts::MacOSVersion()), c.version);
    EXPECT_EQ(PlatformFacts::ForcedAdministrator(), c.administrator);
  }
}

// Every fact of a pipe in the file's place, which nobody ever writes, is its
// default; an alarm ends a read that waits on the pipe.
bool PipeGivesDefaultsAtOnce() {
  // The default action for SIGALRM ends the process. A read left waiting on the pipe kills the
  // child after 10 seconds, so the test fails ExitedWithCode(0) instead of hanging the run.
  alarm(10);
  testing_support::TempRoot root;
  // A FIFO that nobody opens for writing is where a plain open or read would block. If mkfifo
  // fails, the child exits 1.
  if (mkfifo(root.Under(".platform-facts.json").c_str(), 0644) != 0) return false;
  return VersionText(PlatformFacts::MacOSVersion()) == "10.15.7" &&
         PlatformFacts::ForcedAdministrator() == std::nullopt;
}

TEST(PlatformFactsDeathTest, PipeInPlaceOfTheFileIsNotWaitedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit hands the answer back as the child's exit code without running exit handlers or
  // static destructors in the child.
  EXPECT_EXIT(std::_Exit(PipeGivesDefaultsAtOnce() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(PlatformFacts, FileIsReadAgainAtEveryQuery) {
  testing_support::TempRoot root;
  WriteFacts(root, R"({"osVersion": "11.0.0"})");
  EXPECT_EQ(VersionText(PlatformFacts::MacOSVersion()), "11.0.0");

  WriteFacts(root, R"({"osVersion": "12.0.0"})");
  EXPECT_EQ(VersionText(PlatformFacts::MacOSVersion()), "12.0.0");

  const std::string other = root.Under("other.json");
  WriteFile(other, R"({"osVersion": "13.0.0"})");
  {
    // While QUORVANE_FACTS names another file, that file wins. Once this ScopedEnv leaves its
    // block, the root's file, still 12.0.0, is read again.
    ScopedEnv facts("QUORVANE_FACTS", other.c_str());
    EXPECT_EQ(VersionText(PlatformFacts::MacOSVersion()), "13.0.0");
  }
  EXPECT_EQ(VersionText(PlatformFacts::MacOSVersion()), "12.0.0");
}

TEST(PlatformFacts, VolumeFactsFromTheFileElseDefaults) {
  testing_support::TempRoot root;
  const std::string disk = root.Under("Volumes/Disk");
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string mountPoint;
    bool caseSensitive, removable, network;
  };
  // Keyed by the absolute on-disk path rather than the path from the root, so the text is built
  // from `disk` at run time.
  const std::string keyedOnDisk = R"({"volumes": {")" + disk + R"(": {"network": true}}})";
  // "no file, attached image" shows that the Volumes prefix alone makes a volume removable. "keyed
  // from the root" uses upper-case member and attribute names, which still match, and its
  // "Removable": false overrides that default. "keyed on disk" gives only network, so removable
  // stays true from the path. Wrong types leave every flag at its default.
  const Case cases[] = {
      {"no file, local volume", std::nullopt, "/", false, false, false},
      {"no file, attached image", std::nullopt, disk, false, true, false},
      {"keyed from the root", R"({"VOLUMES": {"/Volumes/Disk": {"caseSensitive": true,
          "Removable": false}}})",
       disk, true, false, false},
      {"keyed on disk", keyedOnDisk, disk, false, true, true},
      {"other volume keeps defaults", R"({"volumes": {"/Volumes/Disk": {"network": true}}})", "/",
       false, false, false},
      {"wrong types ignored", R"({"volumes": {"/": {"caseSensitive": 1, "network": "yes"}}})", "/",
       false, false, false},
      {"volumes not an object", R"({"volumes": ["/"]})", "/", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One root serves all cases, so the previous case's file is deleted first.
    // std::filesystem::remove answers false for a missing path rather than throwing.
    std::filesystem::remove(PlatformFacts::FactsPath());
    if (c.file) WriteFile(PlatformFacts::FactsPath(), *c.file);
    const PlatformFacts::VolumeFacts facts = PlatformFacts::Volume(c.mountPoint);
    EXPECT_EQ(facts.caseSensitive, c.caseSensitive);
    EXPECT_EQ(facts.removable, c.removable);
    EXPECT_EQ(facts.network, c.network);
  }
}

TEST(PlatformFacts, DisplaysFromTheFileElseOneFullHdDisplay) {
  using Sizes = std::vector<std::pair<int64_t, int64_t>>;
  // Only width and height are compared, so the fallback is written as one 1920 by 1080 pair.
  const Sizes fallback = {{1920, 1080}};
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Sizes expected;
  };
  // "largest size" sits on both bounds, 65535 and 1, and "past the largest" is one above
  // kMaxPixels. "headless" gives an empty list, while an absent member gives the fallback. Any bad
  // entry replaces the whole list with the fallback, even when it follows a good one.
  const Case cases[] = {
      {"no file", std::nullopt, fallback},
      {"two displays, main first",
       R"({"DISPLAYS": [{"width": 2560, "height": 1600}, {"Width": 1280, "HEIGHT": 800}]})",
       {{2560, 1600}, {1280, 800}}},
      {"largest size", R"({"displays": [{"width": 65535, "height": 1}]})", {{65535, 1}}},
      {"headless", R"({"displays": []})", {}},
      {"no displays member", R"({"osVersion": "11.0.0"})", fallback},
      {"not an array", R"({"displays": {"width": 800, "height": 600}})", fallback},
      {"entry not an object", R"({"displays": [1920]})", fallback},
      {"text size", R"({"displays": [{"width": "wide", "height": 800}]})", fallback},
      {"missing height", R"({"displays": [{"width": 800}]})", fallback},
      {"zero", R"({"displays": [{"width": 800, "height": 0}]})", fallback},
      {"negative", R"({"displays": [{"width": -800, "height": 600}]})", fallback},
      {"fraction", R"({"displays": [{"width": 800.5, "height": 600}]})", fallback},
      {"past the largest", R"({"displays": [{"width": 65536, "height": 600}]})", fallback},
      {"one bad entry spoils all",
       R"({"displays": [{"width": 800, "height": 600}, {"width": 0, "height": 600}]})", fallback},
      {"malformed file", R"({"displays": [)", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    if (c.file) WriteFacts(root, *c.file);
    Sizes sizes;
    for (const PlatformFacts::DisplaySize& size : PlatformFacts::Displays())
      sizes.emplace_back(size.width, size.height);
    EXPECT_EQ(sizes, c.expected);
  }
}

TEST(PlatformFacts, DotsPerInchOfEachDisplayElseSeventyTwo) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<int64_t> expected;
  };
  // The second display of the first case omits dotsPerInch and gets 72. In the zero and text
  // cases, {72} is the fallback display's value, not the entry's, since a present but bad
  // dotsPerInch spoils the whole list.
  const Case cases[] = {
      {"given for the main display only",
       R"({"displays": [{"width": 2880, "height": 1800, "dotsPerInch": 144},
                        {"width": 1280, "height": 800}]})",
       {144, 72}},
      {"any letter case",
       R"({"displays": [{"width": 800, "height": 600, "DOTSPERINCH": 96}]})",
       {96}},
      {"zero spoils the list",
       R"({"displays": [{"width": 800, "height": 600, "dotsPerInch": 0}]})",
       {72}},
      {"text spoils the list",
       R"({"displays": [{"width": 800, "height": 600, "dotsPerInch": "144"}]})",
       {72}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    WriteFacts(root, c.file);
    std::vector<int64_t> dots;
    for (const PlatformFacts::DisplaySize& size : PlatformFacts::Displays())
      dots.push_back(size.dotsPerInch);
    EXPECT_EQ(dots, c.expected);
  }
}

TEST(PlatformFacts, SystemVolumeAndOpenGLFromTheFileElseDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string volume;
    int64_t openGL;
  };
  // openGLVersion 0 is a valid answer. 100 is one past the range and the text "4" is not a number,
  // so both give the default 4. An empty or non-text name gives "System HD".
  const Case cases[] = {
      {"no file", std::nullopt, "System HD", 4},
      {"both given", R"({"systemVolumeName": "Work HD", "openGLVersion": 2})", "Work HD", 2},
      {"no renderer reports a version", R"({"OPENGLVERSION": 0})", "System HD", 0},
      {"empty name, version past the range", R"({"systemVolumeName": "", "openGLVersion": 100})",
       "System HD", 4},
      {"wrong types", R"({"systemVolumeName": 7, "openGLVersion": "4"})", "System HD", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    if (c.file) WriteFacts(root, *c.file);
    EXPECT_EQ(PlatformFacts::SystemVolumeName(), c.volume);
    EXPECT_EQ(PlatformFacts::OpenGLVersion(), c.openGL);
  }
}

}  // namespace
