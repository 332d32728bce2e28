/*
 * Exercises ProcessUtils' launchers and URL opener against real child processes inside a TempRoot,
 * checking both what those processes leave on disk and the lines UtilityLogCapture records.
 * Launched programs report back by writing a ".part" file under the root's tmp directory and
 * renaming it into place, so Eventually can poll for the final name and never reads a half-written
 * file. The consoleUser fact written with WriteFacts decides whom the de-elevated launches run as.
 * Cases that must drop root need root and named accounts, and go through SKIP_OUTSIDE_CI
 * otherwise. The last test runs the root's open tool directly to pin down the usage it enforces.
 */
#include "foundation/utils/ProcessUtils.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::UtilityLogCapture;
using testing_support::WriteBundle;
using testing_support::WriteFacts;
using testing_support::WriteFile;

// The levels that captured lines carry; each expected message is matched at exactly one of them,
// so a message logged at another level fails the check.
constexpr int kDebug = 20;
constexpr int kInfo = 30;
constexpr int kWarn = 40;
constexpr int kError = 50;

// Polls `condition` until it holds or 60 s have passed: the launches under
// test do not wait for what they start.
bool Eventually(const std::function<bool()>& condition) {
  // The deadline comes from steady_clock, so a wall-clock change cannot shorten or stretch the
  // wait, and the 10 ms sleep keeps the loop from spinning while a launched program is still
  // writing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An application bundle whose executable writes its arguments, one a line,
// and then its session id to "<root>/tmp/<name>.ran".
std::string MakeApp(const TempRoot& root, const std::string& name) {
  const std::string bundle = root.Under("Applications/" + name + ".app");
  Json::Value info(Json::objectValue);
  info["CFBundleExecutable"] = name;
  const std::string out = root.Under("tmp/" + name + ".ran");
  // Field 6 of /proc/$$/stat is the shell's session id, which the LaunchAppViaOpen test compares
  // with our own; the output goes to a ".part" file renamed at the end so a reader never sees it
  // partly written.
  WriteBundle(bundle, PropertyList::Write(info), name,
              "#!/bin/sh\n{ printf '%s\\n' \"$@\"; cut -d' ' -f6 /proc/$$/stat; } > '" + out +
                  ".part' && mv '" + out + ".part' '" + out + "'\n");
  return bundle;
}

TEST(ProcessUtilsTest, LaunchesAndWaitsForTheExitStatus) {
  struct Case {
    const char* name;
    std::string script;
    bool wait;
    unsigned long expected;
  };
  // Status starts at 99 in every case, so "not waited" proves LaunchProcess leaves it untouched
  // when not asked to wait, and a shell killed by SIGTERM is reported as 128 + SIGTERM, 143 on
  // Linux.
  const Case cases[] = {
      {"waited", "exit 3", true, 3},
      {"not waited", "exit 3", false, 99},
      {"ended by a signal", "kill -TERM $$", true, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    unsigned long processId = 0;
    unsigned long status = 99;
    ASSERT_TRUE(ProcessUtils::LaunchProcess("/bin/sh", {"-c", c.script}, processId, c.wait, status,
                                            false, 0, nullptr));
    EXPECT_EQ(status, c.expected);
    // Arguments are logged one per line and numbered from 0, and every captured line must come
    // from the ProcessUtils component.
    EXPECT_TRUE(capture.Has(kDebug, "Launch Process at path /bin/sh"));
    EXPECT_TRUE(capture.Has(kDebug, "Launch Process With Arg 0 : -c"));
    EXPECT_TRUE(capture.Has(kDebug, "Launch Process With Arg 1 : " + c.script));
    EXPECT_TRUE(capture.Has(kInfo, "Launch Process With Task "));
    for (const auto& line : capture.Lines()) EXPECT_EQ(line.component, "ProcessUtils");
  }
}

TEST(ProcessUtilsTest, MissingExecutableFailsSilently) {
  // An empty path and a path that does not exist both return false before anything is logged, and
  // status keeps its initial 99.
  for (const char* path : {"", "/nonexistent/quorvane-tool"}) {
    SCOPED_TRACE(path);
    UtilityLogCapture capture;
    unsigned long processId = 0;
    unsigned long status = 99;
    EXPECT_FALSE(ProcessUtils::LaunchProcess(path, {}, processId, true, status, true, 0, nullptr));
    EXPECT_EQ(status, 99u);
    EXPECT_TRUE(capture.Lines().empty());
  }
}

TEST(ProcessUtilsTest, AFileThatCannotRunIsReportedAsAFailedLaunch) {
  TempRoot root;
  // Mode 0400 leaves the file unexecutable; unlike a missing path, this failure is reported at
  // error level.
  WriteFile(root.Under("tmp/not-a-program"), "text", 0400);
  UtilityLogCapture capture;
  unsigned long processId = 0;
  unsigned long status = 99;
  EXPECT_FALSE(ProcessUtils::LaunchProcess(root.Under("tmp/not-a-program"), {}, processId, true,
                                           status, false, 0, nullptr));
  EXPECT_EQ(status, 99u);
  EXPECT_TRUE(capture.Has(kError, "launchedTaskWithLaunchPath failed with exception : "));
}

TEST(ProcessUtilsTest, BringsARunningProcessToFront) {
  UtilityLogCapture capture;
  unsigned long processId = 0;
  unsigned long status = 99;
  // The true after status asks for the launched process to be brought to front; the test requires
  // the PID search and its success, and no "Could not find" line.
  ASSERT_TRUE(ProcessUtils::LaunchProcess("/bin/sh", {"-c", "sleep 1"}, processId, true, status,
                                          true, 0, nullptr));
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(capture.Has(kInfo, "Searching for application with PID "));
  EXPECT_TRUE(capture.Has(kInfo, "Bring application with PID "));
  EXPECT_TRUE(capture.Has(kInfo, "Bring to front success"));
  EXPECT_FALSE(capture.HasAtAnyLevel("Could not find any application"));
}

TEST(ProcessUtilsTest, NobodySignedInStartsNothing) {
  TempRoot root;
  root.InstallMacOSTools();
  // A consoleUser of loginwindow counts as nobody signed in: both de-elevated launchers return
  // false after logging their intent, and neither the touch nor the bundle's marker file appears,
  // nor does any lower-level launch message.
  WriteFacts(root, R"({"consoleUser": "loginwindow"})");
  const std::string bundle = MakeApp(root, "Marker");
  const std::string marker = root.Under("tmp/touched");
  UtilityLogCapture capture;
  unsigned long processId = 0;
  unsigned long status = 99;

  EXPECT_FALSE(ProcessUtils::LaunchProcessDeElevated("/bin/sh", {"-c", "touch '" + marker + "'"},
                                                     processId, true, status, false, nullptr));
  EXPECT_FALSE(ProcessUtils::LaunchAppViaOpenDeElevated(bundle, {}, nullptr));

  EXPECT_EQ(status, 99u);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(root.Under("tmp/Marker.ran")));
  EXPECT_TRUE(capture.Has(kInfo, "Launching process in de elevated mode /bin/sh"));
  EXPECT_TRUE(capture.Has(kInfo, "Launching App in de elevated mode " + bundle));
  EXPECT_FALSE(capture.HasAtAnyLevel("Launch Process at path"));
  EXPECT_FALSE(capture.HasAtAnyLevel("Launching App using command"));
}

// What a program launched as the console user is: its ids, groups, names,
// and capabilities, written by a shell to "<root>/tmp/<name>.ids".
std::string IdsScript(const TempRoot& root, const std::string& name) {
  const std::string out = root.Under("tmp/" + name + ".ids");
  return "#!/bin/sh\n{ echo \"$(id -u) $(id -g)\"; id -G; echo \"$HOME $USER $LOGNAME\"; "
         "sed -n 's/^\\(Uid\\|Gid\\|CapEff\\):[[:space:]]*//p' /proc/self/status | "
         "tr '\\t' ' '; } > '" +
         out + ".part' && mv '" + out + ".part' '" + out + "'\n";
}

// What IdsScript writes for a program that holds `user`'s rights alone.
std::string IdsOf(const TempRoot& root, const passwd& user) {
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // getgrouplist fills at most 64 ids and returns -1 when the user has more; the text returned
  // then can never match a real output, so the comparison fails.
  if (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) return "no groups";
  std::string groupList;
  for (int i = 0; i < count; ++i)
    groupList += (i == 0 ? "" : " ") + std::to_string(groups[static_cast<size_t>(i)]);
  const std::string uid = std::to_string(user.pw_uid);
  const std::string gid = std::to_string(user.pw_gid);
  const std::string name = user.pw_name;
  // The Uid and Gid status lines list real, effective, saved and filesystem ids, hence four copies
  // each; a CapEff of all zeros means no capability survived, and HOME must be the user's
  // directory under the root's Users.
  return uid + " " + gid + "\n" + groupList + "\n" + root.Under("Users/" + name) + " " + name +
         " " + name + "\n" + uid + " " + uid + " " + uid + " " + uid + "\n" + gid + " " + gid +
         " " + gid + " " + gid + "\n0000000000000000\n";
}

// The console user's programs run where that user may go: the root is
// entered by all, its "tmp" written by all (as "/" and "/tmp" are).
void OpenToOthers(const TempRoot& root) {
  // 0755 lets other users enter the root; 01777 lets anyone create files in tmp while the sticky
  // bit keeps them from removing each other's.
  chmod(root.path().c_str(), 0755);
  chmod(root.Under("tmp").c_str(), 01777);
}

// A root process keeps nothing of root in what it launches as the console
// user: a shell started so prints the user's ids alone, whatever the launch.
TEST(ProcessUtilsTest, DeElevatedLaunchesHoldOnlyTheConsoleUsersRights) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "dropping root needs root";
  const passwd* found = getpwnam("nobody");
  if (found == nullptr) SKIP_OUTSIDE_CI() << "needs user nobody";
  const passwd nobody = *found;
  struct Case {
    const char* name;
    std::function<bool(const std::string& program)> launch;
  };
  // Both the direct launch and the open-based launch are checked, each in a fresh root so their
  // output files cannot collide.
  const Case cases[] = {{"Process",
                         [](const std::string& program) {
                           unsigned long processId = 0;
                           unsigned long status = 99;
                           return ProcessUtils::LaunchProcessDeElevated(
                                      program, {}, processId, true, status, false, nullptr) &&
                                  status == 0;
                         }},
                        {"App", [](const std::string& bundle) {
                           return ProcessUtils::LaunchAppViaOpenDeElevated(bundle, {}, nullptr);
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.InstallMacOSTools();
    OpenToOthers(root);
    WriteFacts(root, R"({"consoleUser": "nobody"})");
    Json::Value info(Json::objectValue);
    info["CFBundleExecutable"] = c.name;
    const std::string bundle = root.Under(std::string("Applications/") + c.name + ".app");
    WriteBundle(bundle, PropertyList::Write(info), c.name, IdsScript(root, c.name));
    const std::string program = bundle + "/Contents/MacOS/" + c.name;
    UtilityLogCapture capture;

    // The App case is handed the bundle and the Process case the executable inside it, so the same
    // IdsScript runs either way.
    ASSERT_TRUE(c.launch(c.name == std::string("App") ? bundle : program));

    const std::string ids = root.Under(std::string("tmp/") + c.name + ".ids");
    // The App launch does not wait for the program, so the file is polled for.
    ASSERT_TRUE(Eventually([&] { return fs::exists(ids); }));
    EXPECT_EQ(ReadFile(ids), IdsOf(root, nobody));
    // Only the child may lose root; the test process must still be root afterwards.
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_FALSE(capture.HasAtAnyLevel("Can not change the effective user ID of process."));
  }
}

// Without root the console user's launch runs as we are: with the user's
// names when we are that user, else with a warning, as ourselves.
TEST(ProcessUtilsTest, DeElevatedLaunchWithoutRootRunsAsWeAre) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody) ||
      getpwnam("daemon") == nullptr)
    SKIP_OUTSIDE_CI() << "needs root to become nobody, and user daemon";
  struct Case {
    const char* name;
    const char* consoleUser;
    bool warned;
  };
  const Case cases[] = {{"we are the console user", "nobody", false},
                        {"another user at the console", "daemon", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    OpenToOthers(root);
    WriteFacts(root, std::string(R"({"consoleUser": ")") + c.consoleUser + "\"}");
    const std::string out = root.Under("tmp/ids");
    // RunAs runs the lambda as nobody and returns its result: 0 when all holds, 1 when the launch
    // fails or the shell exits non-zero, 2 when the warning's presence differs from what the case
    // expects.
    const int result = testing_support::RunAs(nobody, [&] {
      UtilityLogCapture capture;
      unsigned long processId = 0;
      unsigned long status = 99;
      if (!ProcessUtils::LaunchProcessDeElevated("/bin/sh",
                                                 {"-c", "echo \"$(id -u) $USER\" > '" + out + "'"},
                                                 processId, true, status, false, nullptr) ||
          status != 0)
        return 1;
      return capture.Has(kWarn, "Can not change the effective user ID of process.") == c.warned ? 0
                                                                                                : 2;
    });
    EXPECT_EQ(result, 0);
    // Run as ourselves, the program keeps our names: the console user's
    // belong to that user.
    const char* ours = std::getenv("USER");
    const std::string name = c.warned ? (ours != nullptr ? ours : "") : c.consoleUser;
    // The uid is nobody's in both cases, since without root the launch cannot change it.
    EXPECT_EQ(ReadFile(out), nobody.uidText() + " " + name + "\n");
  }
}

TEST(ProcessUtilsTest, LaunchAppViaOpenStartsTheBundleWithItsArguments) {
  TempRoot root;
  root.InstallMacOSTools();
  const std::string bundle = MakeApp(root, "Echo");
  UtilityLogCapture capture;
  // "two words" must arrive as a single argument, so the arguments are not split on spaces on
  // their way to the application.
  ASSERT_TRUE(ProcessUtils::LaunchAppViaOpen(bundle, {"one", "two words"}, nullptr));

  const std::string ran = root.Under("tmp/Echo.ran");
  ASSERT_TRUE(Eventually([&] { return fs::exists(ran); }));
  std::istringstream lines(ReadFile(ran));
  std::string first, second, session;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, session);
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two words");
  // The application runs in a session of its own, apart from ours.
  EXPECT_NE(session, std::to_string(getsid(0)));

  // Each piece of the command is its own debug line, the first ending in a space; the size check
  // means nothing else is logged.
  const std::vector<std::string> expected = {"Launching App using command -  /usr/bin/open ", " -a",
                                             " " + bundle, " one", " two words"};
  const auto logged = capture.Lines();
  ASSERT_EQ(logged.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(logged[i].level, kDebug);
    EXPECT_EQ(logged[i].message, expected[i]);
  }
}

TEST(ProcessUtilsTest, LaunchAppViaOpenDoesNotBlockAToolThatWritesALot) {
  TempRoot root;
  // A stand-in "open" that writes more than a pipe holds before it records
  // its arguments.
  const std::string done = root.Under("tmp/open-args");
  // This open writes 1 MiB to its output, more than a default Linux pipe buffer of 64 KiB, before
  // recording its arguments; the file appears only if the tool could write all of it, and it shows
  // the command is "-a", the bundle, then the arguments as given.
  WriteFile(root.Under("usr/bin/open"),
            "#!/bin/sh\nhead -c 1048576 /dev/zero\nprintf '%s\\n' \"$@\" > '" + done +
                ".part' && mv '" + done + ".part' '" + done + "'\n",
            0700);
  ASSERT_TRUE(ProcessUtils::LaunchAppViaOpen("/Apps/X.app", {"--args", "x"}, nullptr));
  ASSERT_TRUE(Eventually([&] { return fs::exists(done); }));
  EXPECT_EQ(ReadFile(done), "-a\n/Apps/X.app\n--args\nx\n");
}

TEST(ProcessUtilsTest, OpenURLAppendsTheTrackingQuery) {
  struct Case {
    const char* name;
    std::string url;
    bool tracking;
    std::string opened;
  };
  // The query is appended directly when the URL has no '?' (with a '?') or when its first '?' is
  // its last character, and with '&' otherwise, as "a?b?" shows; the shell-characters URL reaches
  // the log unchanged, so it is not passed through a shell.
  const Case cases[] = {
      {"no query", "https://example.test/a", true, "https://example.test/a?mv=product&mv2=oqvx"},
      {"ends in ?", "https://example.test/a?", true, "https://example.test/a?mv=product&mv2=oqvx"},
      {"has a query", "https://example.test/a?b=c", true,
       "https://example.test/a?b=c&mv=product&mv2=oqvx"},
      {"first ? is not the last", "https://example.test/a?b?", true,
       "https://example.test/a?b?&mv=product&mv2=oqvx"},
      {"without tracking", "https://example.test/a?b=c", false, "https://example.test/a?b=c"},
      {"shell characters", "https://example.test/$(x)`y`;\"q\"", false,
       "https://example.test/$(x)`y`;\"q\""},
  };
  TempRoot root;
  root.InstallMacOSTools();
  const std::string log = root.Under("tmp/opened-urls.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Removing the log before each case means the wait below sees only this case's line.
    fs::remove(log, ignored);
    ASSERT_TRUE(ProcessUtils::OpenURL(c.url, c.tracking));
    ASSERT_TRUE(Eventually([&] { return ReadFile(log).find('\n') != std::string::npos; }));
    EXPECT_EQ(ReadFile(log), c.opened + "\n");
  }
}

TEST(ProcessUtilsTest, OpenURLRefusesAnEmptyURL) {
  TempRoot root;
  root.InstallMacOSTools();
  // An empty URL is refused whether or not tracking is asked for, so the query is never appended
  // to nothing.
  EXPECT_FALSE(ProcessUtils::OpenURL("", true));
  EXPECT_FALSE(ProcessUtils::OpenURL("", false));
  // Nothing was started: a later open is the log's only line.
  ASSERT_TRUE(ProcessUtils::OpenURL("https://example.test/", false));
  const std::string log = root.Under("tmp/opened-urls.log");
  // The tool may have made the log and not yet written its line.
  EXPECT_TRUE(Eventually([&] { return ReadFile(log) == "https://example.test/\n"; }))
      << ReadFile(log);
}

TEST(OpenToolTest, ChecksItsUsage) {
  TempRoot root;
  root.InstallMacOSTools();
  MakeApp(root, "Echo");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int expectedStatus;
    std::string expectedOutput;  // a part of it
  };
  const Case cases[] = {
      {"nothing", {}, 1, "usage: open"},
      {"-a alone", {"-a"}, 1, "usage: open"},
      {"unknown option", {"-x", "y"}, 1, "unknown option -x"},
      {"unknown application",
       {"-a", "NoSuchApp", "u"},
       1,
       "Unable to find application named 'NoSuchApp'"},
      {"line break in a URL", {"https://a.test/\nb"}, 1, "line break"},
      {"application by name", {"-a", "Echo", "--args", "x"}, 0, ""},
      {"several URLs", {"https://a.test/", "https://b.test/"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    std::string output;
    // The root's open tool is run directly; an empty expected output matches any output, so the
    // two successful cases check only their status.
    ASSERT_TRUE(ChildProcess::Run(root.Under("usr/bin/open"), c.arguments, status, &output));
    EXPECT_EQ(status, c.expectedStatus);
    EXPECT_NE(output.find(c.expectedOutput), std::string::npos) << output;
  }
  ASSERT_TRUE(Eventually([&] { return fs::exists(root.Under("tmp/Echo.ran")); }));
  // Only the first line is compared, since the second is the session id.
  EXPECT_EQ(ReadFile(root.Under("tmp/Echo.ran")).substr(0, 2), "x\n");
  EXPECT_EQ(ReadFile(root.Under("tmp/opened-urls.log")), "https://a.test/\nhttps://b.test/\n");
}

}  // namespace
}  // namespace KIVOUtils
