// The codesign, system_profiler and launchctl stand-ins, run as real
// processes through the tool paths of a temporary root.
#include <gtest/gtest.h>
#include <json/value.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utils/PropertyList.h"
#include "foundation/utils/testing/ToolRun.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;

using testing_support::MakerSigner;
using testing_support::OtherSigner;
using testing_support::ReadFile;
using testing_support::RunTool;
using testing_support::SignWith;
using testing_support::ToolRun;
using testing_support::WriteBundle;
using testing_support::WriteFacts;
using testing_support::WriteFile;

// What the installer reads from codesign: the rest of each line after the
// first `marker`, joined with "{|}".
std::string Collect(const std::string& output, const std::string& marker) {
  // Splits the output into lines and keeps only the text after the first occurrence of `marker` on
  // each line; lines without it are skipped. For example, with marker "/x" the lines "/x: valid on
  // disk" and "/x: explicit requirement satisfied" give ": valid on disk{|}: explicit requirement
  // satisfied". Output with no matching line gives "".
  std::istringstream lines(output);
  std::string line, joined;
  while (std::getline(lines, line)) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    if (!joined.empty()) joined += "{|}";
    joined += line.substr(at + marker.size());
  }
  return joined;
}

// The verify arguments without the path, which each test appends. CodesignRejectsBadUsage shows
// that "-R=anchor other" is refused with status 2.
const std::vector<std::string> kVerify = {"--verbose", "--verify", "-R=anchor trusted"};

class MacOSToolsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary root with the tools installed, so no log or facts file
  // carries over from another test.
  void SetUp() override { root_.InstallMacOSTools(); }

  testing_support::TempRoot root_;
};

TEST_F(MacOSToolsTest, CodesignVerifiesAndNamesTheMakerChain) {
  const std::string path = root_.Under("Install Library.dylib");
  WriteFile(path, "library\n");
  SignWith(path, MakerSigner());

  std::vector<std::string> arguments = kVerify;
  arguments.push_back(path);
  const ToolRun verify = RunTool("/usr/bin/codesign", arguments);
  EXPECT_EQ(verify.status, 0);
  // All three lines name the checked path, so the path itself serves as the marker.
  EXPECT_EQ(Collect(verify.output, path),
            ": valid on disk{|}: satisfies its Designated Requirement{|}"
            ": explicit requirement satisfied");

  const ToolRun display = RunTool("/usr/bin/codesign", {"-dvv", path});
  EXPECT_EQ(display.status, 0);
  EXPECT_EQ(Collect(display.output, "Authority="),
            "Code Signing: Oravo Inc. (QRV01){|}Oravo Code Signing Authority{|}"
            "Oravo Root Certification Authority");
  // For a plain file, the executable reported is the file itself; compare the bundle case, where
  // it is resolved inside Contents/MacOS.
  EXPECT_EQ(Collect(display.output, "Executable="), path);
  EXPECT_EQ(Collect(display.output, "TeamIdentifier="), "QRV01");
  // Without the v's no names are shown.
  EXPECT_EQ(Collect(RunTool("/usr/bin/codesign", {"-d", path}).output, "Authority="), "");
}

TEST_F(MacOSToolsTest, CodesignDescribesABundleFromItsInfoPlist) {
  const std::string bundle = root_.Under("Helper.app");
  Json::Value info(Json::objectValue);
  info["CFBundleExecutable"] = "Helper";
  info["CFBundleIdentifier"] = "com.oravo.helper";
  WriteBundle(bundle, KIVOUtils::PropertyList::Write(info), "Helper", "helper\n");
  SignWith(bundle, MakerSigner());

  const ToolRun display = RunTool("/usr/bin/codesign", {"-dvv", bundle});
  EXPECT_EQ(display.status, 0) << display.output;
  // The executable path is built from CFBundleExecutable in the bundle's Info.plist, not from the
  // bundle's name.
  EXPECT_EQ(Collect(display.output, "Executable="), bundle + "/Contents/MacOS/Helper");
  // The surrounding newlines make the match a whole line, so "TeamIdentifier=" cannot satisfy it.
  EXPECT_NE(display.output.find("\nIdentifier=com.oravo.helper\n"), std::string::npos);
  EXPECT_NE(Collect(display.output, "Authority="), "");
}

TEST_F(MacOSToolsTest, CodesignRefusesWhatDoesNotVerify) {
  struct Case {
    std::string name;
    bool sign;
    bool otherRoot;
    bool changeAfter;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not signed", false, false, false, ": code object is not signed at all"},
      {"other root", true, true, false, ": certificate chain is not trusted"},
      {"changed", true, false, true, ": invalid signature"},
  };
  // Each case writes to a file named after the case, so no case sees another case's signature.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_.Under(c.name);
    WriteFile(path, "code\n");
    if (c.sign) SignWith(path, c.otherRoot ? OtherSigner() : MakerSigner());
    // Rewriting the file after signing makes its content differ from what was signed.
    if (c.changeAfter) WriteFile(path, "patched\n");

    std::vector<std::string> arguments = kVerify;
    arguments.push_back(path);
    const ToolRun verify = RunTool("/usr/bin/codesign", arguments);
    EXPECT_NE(verify.status, 0);
    // rfind with position 0 returns 0 only when the collected text starts with the reason, so this
    // is a prefix check.
    EXPECT_EQ(Collect(verify.output, path).rfind(c.reason, 0), 0u) << verify.output;
    EXPECT_EQ(verify.output.find("explicit requirement satisfied"), std::string::npos);

    const ToolRun display = RunTool("/usr/bin/codesign", {"-dvv", path});
    EXPECT_NE(display.status, 0);
    // Code that fails verification must show no Authority lines at all, even with -dvv.
    EXPECT_EQ(display.output.find("Authority="), std::string::npos);
  }
}

TEST_F(MacOSToolsTest, CodesignRejectsBadUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--verify"},
      {"--verbose", "some/path"},
      {"--verify", "-d", "some/path"},
      {"--verify", "-R=anchor other", "some/path"},
      {"--verify", "--bogus", "some/path"},
      {"-dx", "some/path"},
      {"--verify", "-R"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.back());
    // codesign reports bad usage with status 2, while system_profiler and launchctl use 1.
    EXPECT_EQ(RunTool("/usr/bin/codesign", arguments).status, 2);
  }
}

class SystemProfilerTest : public MacOSToolsTest {
 protected:
  // The GPU entries of a display report; fails the test when it does not parse.
  Json::Value Gpus() {
    // Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
    // value; the caller still gets the items on failure.
    const ToolRun run = RunTool("/usr/sbin/system_profiler", {"-xml", "SPDisplaysDataType"});
    EXPECT_EQ(run.status, 0);
    Json::Value report;
    EXPECT_TRUE(KIVOUtils::PropertyList::Parse(run.output, report)) << run.output;
    EXPECT_TRUE(report.isArray() && report.size() == 1 && report[0].isObject());
    const Json::Value items = report[0]["_items"];
    EXPECT_TRUE(items.isArray() && !items.empty());
    // A missing "sppci_model" reads as "" here, so this also checks that the key is present.
    for (const Json::Value& gpu : items) EXPECT_NE(gpu["sppci_model"].asString(), "");
    return items;
  }
};

TEST_F(SystemProfilerTest, ReportsTheDisplaysOfTheFactsFile) {
  struct Case {
    std::string name;
    std::string facts;  // empty: no facts file
    std::vector<std::string> resolutions;
  };
  // No facts file, a non-numeric size and an unparsable file all lead to the single 1920 x 1080
  // display. An empty "displays" array yields no displays at all.
  const std::vector<Case> cases = {
      {"no facts file", "", {"1920 x 1080 @ 60 Hz"}},
      {"two displays",
       R"({"displays": [{"width": 2560, "height": 1600}, {"Width": 1280, "height": 800}]})",
       {"2560 x 1600 @ 60 Hz", "1280 x 800 @ 60 Hz"}},
      {"headless", R"({"displays": []})", {}},
      {"malformed size",
       R"({"displays": [{"width": "wide", "height": 800}]})",
       {"1920 x 1080 @ 60 Hz"}},
      {"malformed file", "{", {"1920 x 1080 @ 60 Hz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's facts file; removing a file that does not exist is not an error.
    fs::remove(root_.Under(".platform-facts.json"));
    if (!c.facts.empty()) WriteFacts(root_, c.facts);
    // Only the first GPU carries "spdisplays_ndrvs". When there are no displays the key is absent,
    // so the null value has size 0 and matches the empty expectation.
    const Json::Value gpu = Gpus()[0];
    const Json::Value displays = gpu["spdisplays_ndrvs"];
    // A failed ASSERT returns from the whole test, which skips the remaining cases.
    ASSERT_EQ(displays.size(), c.resolutions.size());
    for (Json::ArrayIndex i = 0; i < displays.size(); ++i) {
      EXPECT_EQ(displays[i]["_spdisplays_resolution"].asString(), c.resolutions[i]);
      EXPECT_EQ(displays[i]["spdisplays_main"].asString(),
                i == 0 ? "spdisplays_yes" : "spdisplays_no");
    }
  }
}

TEST_F(SystemProfilerTest, RejectsOtherReports) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"SPDisplaysDataType"}, {"-xml", "SPUSBDataType"}}) {
    EXPECT_EQ(RunTool("/usr/sbin/system_profiler", arguments).status, 1);
  }
}

class LaunchctlTest : public MacOSToolsTest {
 protected:
  // Wraps `body` in a minimal XML plist dict under Library/LaunchAgents of the temporary root and
  // returns its path.
  std::string WriteAgent(const std::string& name, const std::string& body) {
    const std::string path = root_.Under("Library/LaunchAgents/" + name + ".plist");
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                        body + "</dict></plist>\n");
    return path;
  }
  // Expected to read "" both when the log was never written and when the last agent was unloaded.
  std::string LoadedLog() { return ReadFile(root_.Under("tmp/launchctl-loaded.log")); }
  // The log line of an agent loaded by `uid`.
  static std::string Line(uid_t uid, const std::string& label, const std::string& plist) {
    // Matches the tool's own line format: the uid in decimal, the label and the path, separated by
    // tabs and ending in a newline.
    return std::to_string(uid) + "\t" + label + "\t" + plist + "\n";
  }
};

// The whole process runs as `uid` while alive, as the installer's launches as
// the console user do; its children start as that user.
class ScopedEffectiveUser {
 public:
  // Changes only the effective uid, so the destructor can switch back to 0. That works only if the
  // test runs as root.
  explicit ScopedEffectiveUser(uid_t uid) { EXPECT_EQ(seteuid(uid), 0); }
  ~ScopedEffectiveUser() { EXPECT_EQ(seteuid(0), 0); }
  ScopedEffectiveUser(const ScopedEffectiveUser&) = delete;
  ScopedEffectiveUser& operator=(const ScopedEffectiveUser&) = delete;
};

TEST_F(LaunchctlTest, LoadsListsAndUnloadsAnAgent) {
  const std::string plist = WriteAgent("com.oravo.OravoQuorvane",
                                       "<key>Label</key><string>com.oravo.OravoQuorvane</string>");
  // "-wF" and "-w -F" are both accepted forms of the flags. The repeat load with the same label is
  // reported as already loaded, exits 0 and leaves the log unchanged.
  EXPECT_EQ(RunTool("/bin/launchctl", {"load", "-wF", plist}).status, 0);
  EXPECT_EQ(LoadedLog(), Line(geteuid(), "com.oravo.OravoQuorvane", plist));
  EXPECT_EQ(RunTool("/bin/launchctl", {"load", "-w", "-F", plist}).status, 0);
  EXPECT_EQ(LoadedLog(), Line(geteuid(), "com.oravo.OravoQuorvane", plist));

  const ToolRun list = RunTool("/bin/launchctl", {"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.output, "PID\tStatus\tLabel\n-\t0\tcom.oravo.OravoQuorvane\n");

  EXPECT_EQ(RunTool("/bin/launchctl", {"unload", plist}).status, 0);
  EXPECT_EQ(LoadedLog(), "");
  EXPECT_EQ(RunTool("/bin/launchctl", {"list"}).output, "PID\tStatus\tLabel\n");
  // Nothing is left to unload, so the tool fails with "Could not find specified service".
  EXPECT_EQ(RunTool("/bin/launchctl", {"unload", plist}).status, 1);
}

TEST_F(LaunchctlTest, DisabledAgentNeedsForce) {
  const std::string plist = WriteAgent(
      "disabled", "<key>Label</key><string>com.oravo.disabled</string><key>Disabled</key><true/>");
  // With "Disabled" true and no flag, the load fails before anything is written.
  EXPECT_EQ(RunTool("/bin/launchctl", {"load", plist}).status, 1);
  EXPECT_EQ(LoadedLog(), "");
  EXPECT_EQ(RunTool("/bin/launchctl", {"load", "-wF", plist}).status, 0);
  EXPECT_EQ(LoadedLog(), Line(geteuid(), "com.oravo.disabled", plist));
}

TEST_F(LaunchctlTest, EachUserLoadsListsAndUnloadsInItsOwnDomain) {
  const passwd* daemon = getpwnam("daemon");
  // Switching to another effective user needs root and an existing "daemon" account; otherwise the
  // test is skipped.
  if (geteuid() != 0 || daemon == nullptr) SKIP_OUTSIDE_CI() << "needs root and user daemon";
  const uid_t user = daemon->pw_uid;
  // The other user reaches the agent and writes the tool's log.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  fs::permissions(root_.Under("tmp"), fs::perms::all);
  const std::string label = "com.oravo.OravoQuorvane";
  const std::string plist =
      WriteAgent(label, "<key>Label</key><string>com.oravo.OravoQuorvane</string>");
  const std::string header = "PID\tStatus\tLabel\n";
  const std::string listed = header + "-\t0\t" + label + "\n";

  // Runs as root, so this agent belongs to uid 0's domain.
  ASSERT_EQ(RunTool("/bin/launchctl", {"load", "-wF", plist}).status, 0);
  {
    ScopedEffectiveUser as(user);
    // Root's agent is in another domain, so the other user lists nothing and cannot unload it.
    EXPECT_EQ(RunTool("/bin/launchctl", {"list"}).output, header);
    EXPECT_EQ(RunTool("/bin/launchctl", {"unload", plist}).status, 1);
    EXPECT_EQ(RunTool("/bin/launchctl", {"load", "-wF", plist}).status, 0);
    EXPECT_EQ(RunTool("/bin/launchctl", {"list"}).output, listed);
  }
  // Root's line comes first because each load appends to the agents read from the log.
  EXPECT_EQ(LoadedLog(), Line(0, label, plist) + Line(user, label, plist));
  {
    ScopedEffectiveUser as(user);
    EXPECT_EQ(RunTool("/bin/launchctl", {"unload", plist}).status, 0);
  }
  // The unload matches on both uid and label, so root's entry for the same label stays.
  EXPECT_EQ(LoadedLog(), Line(0, label, plist));
  EXPECT_EQ(RunTool("/bin/launchctl", {"list"}).output, listed);
}

TEST_F(LaunchctlTest, RefusesBadAgentsAndUsage) {
  const std::string noLabel = WriteAgent("nolabel", "<key>Program</key><string>x</string>");
  const std::string badLabel = WriteAgent("badlabel", "<key>Label</key><string>a\tb</string>");
  const std::string notPlist = root_.Under("Library/LaunchAgents/text.plist");
  WriteFile(notPlist, "not a property list");
  // The first four cases reach the plist and fail on it: no label, a tab in the label, unparsable
  // text, or a missing file. The rest fail on the arguments. All of them exit 1.
  const std::vector<std::vector<std::string>> cases = {
      {"load", "-wF", noLabel},
      {"load", "-wF", badLabel},
      {"load", "-wF", notPlist},
      {"load", "-wF", root_.Under("absent.plist")},
      {},
      {"load"},
      {"load", "-x", noLabel},
      {"load", noLabel, noLabel},
      {"list", "extra"},
      {"start", "label"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.front() + " " + arguments.back());
    EXPECT_EQ(RunTool("/bin/launchctl", arguments).status, 1);
  }
  // No case succeeds, so the log is never written.
  EXPECT_EQ(LoadedLog(), "");
}

}  // namespace
