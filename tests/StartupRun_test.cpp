// The installer started for real: each test places the built Install.app in
// its own root and runs it as a process.
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/SystemLevelMutex.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "tests/InstallerRoot.h"

namespace {

using startup_testing::InstallerRoot;
using startup_testing::ReadFile;
using startup_testing::RunResult;
using startup_testing::WriteFile;
namespace fs = std::filesystem;

// Name of the folder under tmp that a temporary installer copy sits in; the clean-up tests expect
// this folder to go with the copy while tmp itself stays.
constexpr char kGuid[] = "5C1B7E2A-0D3F-4A6B-9C8E-7F1A2B3C4D5E";
// Launch data embedded in the attached image; the extraction test compares the output file with
// these exact bytes, so any reformatting by the installer would fail it.
constexpr char kLaunchJson[] = R"({"sapCode":"ZOLM","contextParams":{"referrer":"web"}})";
// Folder, relative to the root, where the desktop app peer is placed for the launch tests.
constexpr char kSuiteFolder[] = "Applications/Utilities/Oravo Quorvane";

// Waits for `done`: what it waits on follows a run's end within moments;
// the bound only shows the wait ends.
template <typename Done>
bool WaitFor(Done done) {
  const auto deadline =
      std::chrono::steady_clock::now() + testing_support::ForThisBuild(std::chrono::seconds(60));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // `done` is checked before the deadline on each round, so a condition already true returns at
    // once without sleeping; otherwise it is polled every 10 ms until the scaled bound passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Each line of the log the desktop app peer writes is parsed as JSON, and lines that do not parse
// are skipped; every argument is followed by a space, so a record with arguments ["a","b"] gives
// "a b ", which is why the expected string in the launch test ends in a space.
std::vector<std::string> DesktopAppLaunches(const InstallerRoot& root) {
  std::vector<std::string> arguments;
  for (const std::string& line :
       testing_support::readLines(root.Under("tmp/desktop-app-launches.log"))) {
    Json::Value record;
    if (!KIVOUtils::JsonUtils::Parse(line, record)) continue;
    std::string joined;
    for (const Json::Value& argument : record["arguments"]) joined += argument.asString() + " ";
    arguments.push_back(joined);
  }
  return arguments;
}

void SetSapCode(const std::string& executable, const std::string& sapCode) {
  // The executable sits in Contents/MacOS, so two parent_path steps reach Contents:
  // ".../Install.app/Contents/MacOS/Install" gives ".../Install.app/Contents/Resources". The whole
  // config.xml is replaced, with the environment written along with the code.
  const fs::path resources = fs::path(executable).parent_path().parent_path() / "Resources";
  WriteFile((resources / "config.xml").string(),
            "<config><sapCode>" + sapCode + "</sapCode><environment>PROD</environment></config>");
}

// The installer is run from the mounted volume of an image that carries the launch data; success
// means exit 0, no console output, and an output file equal to kLaunchJson.
TEST(StartupRun, ExtractsTheEmbeddedLaunchDataOfItsDiskImage) {
  InstallerRoot root;
  root.PlaceBundle(QUORVANE_INSTALLER, "source");
  const std::string volume = root.AttachImage("source", "Quorvane Installer", kLaunchJson);
  // An empty path means the attach failed; stopping here keeps the run from being started at a
  // bare "/Install.app/..." path.
  ASSERT_FALSE(volume.empty());
  const std::string output = root.Under("extracted.json");
  const RunResult run = root.Run(volume + "/Install.app/Contents/MacOS/Install",
                                 {"--extractEmbeddedData=yes", "--outputPath=" + output});
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile(output), kLaunchJson);
}

TEST(StartupRun, ExtractionThatCannotBeWrittenFails) {
  InstallerRoot root;
  root.PlaceBundle(QUORVANE_INSTALLER, "source");
  const std::string volume = root.AttachImage("source", "Installer", kLaunchJson);
  // missing-folder is never created, so the write must fail; the run is then expected to exit 1,
  // create no file and log the failure from the Main component.
  const std::string output = root.Under("missing-folder/extracted.json");
  const RunResult run = root.Run(volume + "/Install.app/Contents/MacOS/Install",
                                 {"--extractEmbeddedData=yes", "--outputPath=" + output});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_FALSE(fs::exists(output));
  const auto* line = root.FindLine("Failed to write embedded data to " + output);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->component, "Main");
}

TEST(StartupRun, ExtractionWithoutDiskImagePrintsThatNothingWasFound) {
  InstallerRoot root;
  const std::string installer = root.PlaceBundle(QUORVANE_INSTALLER, "Downloads");
  const std::string output = root.Under("extracted.json");
  // The installer lies in Downloads, on no attached image, so there is nothing to extract: exit 0,
  // the message on the console, and no file. The value "1" is accepted here just as "yes" is in
  // the tests above.
  const RunResult run = root.Run(installer, {"--extractEmbeddedData=1", "--outputPath=" + output});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "Embedded data not found.");
  EXPECT_FALSE(fs::exists(output));
}

TEST(StartupRun, ExtractEmbeddedDataAloneIsANormalRun) {
  InstallerRoot root;
  // Without --outputPath the flag starts no extraction and the run goes on as a windowed start;
  // with DISPLAY unset the window cannot be shown, so it ends with 1 after initializing.
  testing_support::ScopedEnv noDisplay("DISPLAY", nullptr);
  root.WriteFacts(R"({"administrator": true})");
  root.PlaceBundle(QUORVANE_INSTALLER, "source");
  const std::string volume = root.AttachImage("source", "Installer", kLaunchJson);
  const RunResult run =
      root.Run(volume + "/Install.app/Contents/MacOS/Install", {"--extractEmbeddedData=1"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(root.FindLine("Application initialized successfully."), nullptr);
  EXPECT_NE(root.FindLine("No display to show the installer's window on."), nullptr);
}

TEST(StartupRun, CleanUpWaitsForItsParentThenDetachesAndDeletesTheImageAndItsCopy) {
  InstallerRoot root;
  root.PlaceBundle(QUORVANE_INSTALLER, "source");
  // nullptr: the image carries the bundle but no launch data.
  const std::string volume = root.AttachImage("source", "Installer", nullptr);
  ASSERT_FALSE(volume.empty());
  // A copy in tmp/<kGuid> has the shape of a temporary copy, so the clean-up may delete its
  // folder.
  const std::string copy = root.PlaceBundle(QUORVANE_INSTALLER, std::string("tmp/") + kGuid);
  pid_t parent = 0;
  // A real process sleeping 1.5 s stands as the parent whose end the clean-up must wait for before
  // it detaches.
  ASSERT_TRUE(KIVOUtils::ChildProcess::Start("/bin/sleep", {"1.5"},
                                             KIVOUtils::ChildProcess::Output::kDiscard, parent));
  const RunResult run =
      root.Run(copy, {"--parentPID=" + std::to_string(parent), "--volumeName=" + volume,
                      "--deleteDmgPath=" + root.Under("Installer.dmg")});
  int status = 0;
  // The parent had ended (unreaped) before the clean-up went on.
  EXPECT_EQ(waitpid(parent, &status, WNOHANG), parent);
  EXPECT_EQ(run.exitStatus, 0);
  // Detaching and deleting may finish after the run has exited, so both are polled rather than
  // checked once.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(volume); }));
  EXPECT_TRUE(WaitFor([&] {
    // The hdiutil under the root reports what is attached; the image's name no longer appearing in
    // its info output shows the detach took place.
    const RunResult info = root.Run(root.Under("usr/bin/hdiutil"), {"info", "-plist"});
    return info.output.find("Installer.dmg") == std::string::npos;
  }));
  EXPECT_FALSE(fs::exists(root.Under("Installer.dmg")));
  EXPECT_FALSE(fs::exists(root.Under(std::string("tmp/") + kGuid)));
  // Only the GUID folder goes; tmp itself must remain.
  EXPECT_TRUE(fs::is_directory(root.Under("tmp")));
  EXPECT_NE(root.FindLine("Invoking auto delete of installer dmg file"), nullptr);
  EXPECT_NE(root.FindLine("Successfully deleted installer dmg file"), nullptr);
}

TEST(StartupRun, CleanUpWithoutParentNeitherWaitsNorDetaches) {
  InstallerRoot root;
  root.PlaceBundle(QUORVANE_INSTALLER, "source");
  const std::string volume = root.AttachImage("source", "Installer", nullptr);
  const std::string copy = root.PlaceBundle(QUORVANE_INSTALLER, std::string("tmp/") + kGuid);
  // With parentPID -1 there is no parent to wait for: the volume stays attached (Install.app is
  // still there), yet the dmg and the copy's folder are deleted.
  const RunResult run = root.Run(copy, {"--parentPID=-1", "--volumeName=" + volume,
                                        "--deleteDmgPath=" + root.Under("Installer.dmg")});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(fs::is_directory(volume + "/Install.app"));
  EXPECT_FALSE(fs::exists(root.Under("Installer.dmg")));
  EXPECT_FALSE(fs::exists(root.Under(std::string("tmp/") + kGuid)));
}

// A copy that does not sit in a GUID folder of its own must not take the
// temporary folder with it.
TEST(StartupRun, CleanUpNeverDeletesTheTemporaryFolderItself) {
  InstallerRoot root;
  // A sibling folder with a file stands for another run's data, which must survive the clean-up.
  WriteFile(root.Under("tmp/other-run/keep"), "x");
  // The copy is placed directly in tmp, so its folder would be tmp itself; the run must delete
  // neither it nor tmp, and /Volumes/None names no attached volume.
  const std::string copy = root.PlaceBundle(QUORVANE_INSTALLER, "tmp");
  const RunResult run = root.Run(copy, {"--parentPID=-1", "--volumeName=/Volumes/None"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(fs::exists(root.Under("tmp/other-run/keep")));
  EXPECT_TRUE(fs::exists(copy));
  const auto* line = root.FindLine("Not deleting the folder of " + root.Under("tmp/Install.app") +
                                   ": it is no temporary copy");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->component, "Main");
}

TEST(StartupRun, InstalledDesktopAppIsLaunchedInsteadOfTheWorkflow) {
  InstallerRoot root;
  const std::string installer = root.PlaceBundle(QUORVANE_INSTALLER, "Downloads");
  // With sap code ZOLM in the config and the peer installed, the installer hands the launch to the
  // peer instead of initializing its own workflow.
  SetSapCode(installer, "ZOLM");
  root.PlaceBundle(QUORVANE_DESKTOP_APP_PEER, std::string(kSuiteFolder) + "/OQV");
  const RunResult run = root.Run(installer, {"--workflowId=WF-1"});
  EXPECT_EQ(run.exitStatus, 0);
  // The peer writes its log on its own after it starts, so the test waits until at least one
  // launch is recorded.
  ASSERT_TRUE(WaitFor([&] { return !DesktopAppLaunches(root).empty(); }));
  const std::string installerId =
      ReadFile(root.Under("Users/" + KIVOUtils::ConsoleUser::Name() +
                          "/Library/Application Support/Oravo/KIVO/temp_ins_rez_wid"));
  // The configuration lies in a folder of the launch's own, and outlives
  // the run for the desktop app to read.
  std::vector<std::string> folders;
  for (const std::string& name : testing_support::FolderNames(root.Under("tmp")))
    if (name.rfind("oqv-launch-", 0) == 0) folders.push_back(root.Under("tmp/" + name));
  ASSERT_EQ(folders.size(), 1u);
  const std::string productInfo = folders[0] + "/productInfo.xml";
  const std::vector<std::string> expected = {
      "--appletID=AppsPanel_BL --appletVersion=1.0 --inputXmlPath=" + productInfo +
      " --rezWorkflowID=WF-1 --rezInstallerWorkflowID=" + installerId.substr(0, 38) +
      " --ovdPrelaunched=false "};
  EXPECT_EQ(DesktopAppLaunches(root), expected);
  // The productInfo.xml handed to the peer carries the sap code SetSapCode wrote.
  EXPECT_NE(ReadFile(productInfo).find("ZOLM"), std::string::npos);
  // The line's absence shows that the installer's own workflow never initialized.
  EXPECT_EQ(root.FindLine("Application initialized successfully."), nullptr);
}

TEST(StartupRun, DesktopAppsOwnInstallerDoesNotLaunchIt) {
  InstallerRoot root;
  root.WriteFacts(R"({"administrator": true})");
  // No SetSapCode here, so the bundle keeps its own config.xml; even with the peer present nothing
  // is launched, and the workflow initializes and ends with 1.
  const std::string installer = root.PlaceBundle(QUORVANE_INSTALLER, "Downloads");
  root.PlaceBundle(QUORVANE_DESKTOP_APP_PEER, std::string(kSuiteFolder) + "/OQV");
  const RunResult run = root.Run(installer, {});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(DesktopAppLaunches(root).empty());
  EXPECT_NE(root.FindLine("Application initialized successfully."), nullptr);
}

// The local package copy a silent run installs from.
std::string PlaceLocalCopy(const InstallerRoot& root) {
  const std::string installer = root.PlaceBundle(QUORVANE_INSTALLER, "Media");
  fs::create_directories(root.Under("Media/packages"));
  // The library file holds plain text, not a signed library; Media/packages beside the installer
  // makes the local package copy.
  WriteFile(root.Under("Media/resources/OravoKPM.dylib"), "library");
  return installer;
}

TEST(StartupRun, SilentRunWithoutAdministratorQuits) {
  InstallerRoot root;
  root.WriteFacts(R"({"administrator": false})");
  const RunResult run = root.Run(PlaceLocalCopy(root), {"--mode=silent"});
  // As a non-administrator, silent mode quits with 2, prints two lines and logs an error in Setup
  // mode.
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.output, "Starting installer...\nPlease run in admin mode. Quitting.\n");
  const auto* line = root.FindLine("Installer not in admin mode. Quitting.");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, "[ERROR]");
  EXPECT_EQ(line->mode, "Setup");
}

TEST(StartupRun, SilentRunAsAdministratorRefusesAnUnsignedInstallLibrary) {
  // The workflow runs its checks, then refuses the copy's library, which is
  // no signed library at all: one failure line, its code as exit.
  InstallerRoot root;
  root.WriteFacts(R"({"administrator": true})");
  const std::string installer = PlaceLocalCopy(root);
  const RunResult run = root.Run(installer, {"--mode=silent"});
  // The failure's code, 42, is both the exit status and the code printed on the console.
  EXPECT_EQ(run.exitStatus, 42);
  EXPECT_EQ(run.output, "Starting installer...\nInstallation failed with error code: 42\n");
  const auto* line = root.FindLine("could not get the CANameChain of the library " +
                                   root.Under("Media/resources/OravoKPM.dylib"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->component, "WorkflowManager");
  EXPECT_EQ(line->mode, "Admin");
}

// A silent run ends at its general checks with the check's code as its exit
// code: another installer holding the bootstrapper lock, macOS 10.11 with a
// local package copy, a case-sensitive volume.
TEST(StartupRun, SilentRunStopsAtItsGeneralChecks) {
  // The same id serves the SystemLevelMutex held as the other installer and the semaphore lookup
  // that removes the set after each case.
  constexpr int32_t kBootstrapperLockId = 0x232AEA8;
  struct Case {
    const char* name;
    bool lockHeld;
    const char* osVersion;
    bool caseSensitive;
    int code;
    const char* logLine;
  };
  // Each case changes one fact from a passing baseline (administrator, 10.15.7, case-insensitive,
  // lock free), so only the named check fails; the 10.11 case relies on PlaceLocalCopy making a
  // local copy.
  const Case cases[] = {
      {"another installer running", true, "10.15.7", false, 81,
       "Failed to acquire Bootstrapper Lock"},
      {"macOS 10.11 with a local package copy", false, "10.11.6", false, 21,
       "Current OS is not supported."},
      {"case-sensitive volume", false, "10.15.7", true, 22,
       "Drive is Case sensitive. Cannot Install."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRoot root;
    std::string volume;
    // The facts key case sensitivity by the volume holding the root, so the path must be the
    // volume as FileUtils reports it.
    ASSERT_TRUE(KIVOUtils::FileUtils::GetVolumePath(root.path(), volume));
    root.WriteFacts(std::string(R"({"administrator": true, "osVersion": ")") + c.osVersion +
                    R"(", "volumes": {")" + volume + R"(": {"caseSensitive": )" +
                    (c.caseSensitive ? "true" : "false") + "}}}");
    const std::string installer = PlaceLocalCopy(root);
    {
      KIVOUtils::SystemLevelMutex otherInstaller(kBootstrapperLockId);
      // When lockHeld is false, the mutex is constructed but never acquired.
      if (c.lockHeld) {
        ASSERT_TRUE(otherInstaller.acquireLock());
      }
      const RunResult run = root.Run(installer, {"--mode=silent"});
      EXPECT_EQ(run.exitStatus, c.code);
      EXPECT_EQ(run.output, "Starting installer...\nInstallation failed with error code: " +
                                std::to_string(c.code) + "\n");
    }
    const auto* line = root.FindLine(c.logLine);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->component, "WorkflowManager");
    // With flags 0, semget only looks up the set that ftok's key names and returns -1 when none
    // exists; removing the set keeps it from outliving the case's root.
    const int set = semget(ftok(root.Under("tmp").c_str(), kBootstrapperLockId), 0, 0);
    if (set != -1) semctl(set, 0, IPC_RMID);
  }
}

// The parent gets its elevated child started; with no window to show, it
// then ends, and so does the child once the channel closes.
TEST(StartupRun, WindowedRunWithoutAdministratorElevatesThenHasNoWindow) {
  InstallerRoot root;
  root.WriteFacts(R"({"administrator": false})");
  const RunResult run = root.Run(root.PlaceBundle(QUORVANE_INSTALLER, "Downloads"), {});
  EXPECT_EQ(run.exitStatus, 1);
  // The credentials line shows the elevation prompt was answered; the missing gateway failure
  // shows the channel came up.
  EXPECT_NE(root.FindLine("User provided credentials on the elevation prompt."), nullptr);
  EXPECT_EQ(root.FindLine("Failed to initialize message gateway."), nullptr);
}

TEST(StartupRun, LogLinesCarryModeSubDomainComponentAndErrorTag) {
  struct Case {
    const char* name;
    const char* facts;
    const char* mode;
  };
  const Case cases[] = {
      {"administrator", R"({"administrator": true})", "Admin"},
      {"user", R"({"administrator": false})", "Setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerRoot root;
    root.WriteFacts(c.facts);
    const std::string installer = root.PlaceBundle(QUORVANE_INSTALLER, "Downloads");
    // Without config.xml the ApplicationContext fails to initialize, giving exit 2; the log still
    // holds the start, the error and the end, hence at least three lines.
    fs::remove(fs::path(installer).parent_path().parent_path() / "Resources/config.xml");
    const RunResult run = root.Run(installer, {});
    EXPECT_EQ(run.exitStatus, 2);
    const auto lines = root.DizLog();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().message,
              "*********************** Workflow start. Version: 5.0.1.381 "
              "**************************");
    // The first line's subdomain is Setup in both cases, unlike the error line's RARU.
    EXPECT_EQ(lines.front().subDomain, "Setup");
    const auto* line = testing_support::FindDizLine(lines, "Failed to initialize config xml");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, "[ERROR]");
    EXPECT_EQ(line->subDomain, "RARU");
    EXPECT_EQ(line->component, "ApplicationContext");
    EXPECT_EQ(line->errorTag, "InitError");
    EXPECT_EQ(line->secondSubDomain, "RARU");
    // Every line carries the case's mode, an empty session id, the test's effective uid and a
    // thread id of digits only; an empty id would pass the digit check, which is why emptiness is
    // checked separately.
    for (const auto& each : lines) {
      EXPECT_EQ(each.mode, c.mode);
      EXPECT_EQ(each.sessionId, "");
      EXPECT_EQ(each.effectiveUser, std::to_string(geteuid()));
      EXPECT_FALSE(each.threadId.empty());
      EXPECT_EQ(each.threadId.find_first_not_of("0123456789"), std::string::npos);
    }
    // The last line is the workflow's end banner, with the same version as the start banner.
    EXPECT_EQ(lines.back().message,
              "*********************** Workflow end. Version: 5.0.1.381 "
              "**************************");
  }
}

}  // namespace
