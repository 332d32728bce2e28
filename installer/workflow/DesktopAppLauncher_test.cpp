// Launches of what the run installed: the desktop app and its options, the
// desktop service, the launch agent and the experience process, started as
// the console user through the desktop app's and the desktop service's
// stand-ins, each of which records its starts in a log of its own.
#include "installer/workflow/DesktopAppLauncher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/WorkflowID.h"
#include "installer/ApplicationContext.h"
#include "installer/testing/DizLog.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "messaging/InstallHelperInterface.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeWorkflowNeighbours;
using testing_support::TempRoot;
using testing_support::WriteFacts;

// Puts the desktop app stand-in where the suite installs the desktop app.
void InstallDesktopApp(const TempRoot& root) {
  const fs::path executable = DesktopAppLauncher::desktopAppExecutable();
  EXPECT_EQ(executable.string().rfind(root.path(), 0), 0u);
  fs::create_directories(executable.parent_path());
  fs::copy_file(QUORVANE_DESKTOP_APP_PEER, executable);
}

// Puts the desktop service stand-in where the desktop app's package puts it.
void InstallDesktopService() {
  const fs::path executable = DesktopAppLauncher::desktopServiceExecutable();
  fs::create_directories(executable.parent_path());
  fs::copy_file(QUORVANE_DESKTOP_SERVICE_PEER, executable);
}

constexpr char kAppLaunches[] = "tmp/desktop-app-launches.log";
constexpr char kServiceLaunches[] = "tmp/desktop-service-launches.log";

// The starts a stand-in recorded in `log`, once there are at least `count`
// (or after 5 s).
std::vector<Json::Value> Launches(const TempRoot& root, const char* log, size_t count = 1) {
  std::vector<Json::Value> records;
  for (int i = 0; i < 6000; ++i) {
    records.clear();
    for (const std::string& line : testing_support::readLines(root.Under(log))) {
      Json::Value record;
      if (KIVOUtils::JsonUtils::Parse(line, record)) records.push_back(record);
    }
    if (records.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return records;
}

// The arguments of the desktop app's first recorded start (waits for it).
std::vector<std::string> FirstLaunch(const TempRoot& root) {
  std::vector<std::string> arguments;
  const std::vector<Json::Value> launches = Launches(root, kAppLaunches);
  if (launches.empty()) return arguments;
  for (const Json::Value& argument : launches[0]["arguments"])
    arguments.push_back(argument.asString());
  return arguments;
}

constexpr char kLaunchAgent[] = "Library/LaunchAgents/com.oravo.OravoQuorvane.plist";

// The launch folders below the root's temporary folder.
std::vector<std::string> LaunchFolders(const TempRoot& root) {
  std::vector<std::string> folders;
  for (const std::string& name : testing_support::FolderNames(root.Under("tmp")))
    if (name.rfind("oqv-launch-", 0) == 0) folders.push_back(root.Under("tmp/" + name));
  return folders;
}

// The launch configuration's path that `arguments` hand over; "" when none.
std::string InputXmlPath(const std::vector<std::string>& arguments) {
  const std::string option = "--inputXmlPath=";
  for (const std::string& argument : arguments)
    if (argument.rfind(option, 0) == 0) return argument.substr(option.size());
  return "";
}

// The launched tools run as the console user: let it reach the root's files
// and write the stand-ins' logs.
void OpenToConsoleUser(const TempRoot& root) {
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::permissions(root.Under("tmp"), fs::perms::all);
}

// The uid of "daemon", the console user of these tests; -1 (with the test
// skipped) when switching users is not possible here.
long DaemonUid() {
  const passwd* daemon = getpwnam("daemon");
  return geteuid() == 0 && daemon != nullptr ? static_cast<long>(daemon->pw_uid) : -1;
}

// A launcher over fake neighbours, in a run that installs the sibling
// product or not.
struct SiblingLauncher {
  explicit SiblingLauncher(bool sibling) { fake.facts.siblingProduct = sibling; }
  FakeWorkflowNeighbours fake;
  InstallHelperInterface installHelper;
  DesktopAppLauncher launcher{fake, installHelper};
};

class DesktopAppLauncherTest : public ::testing::Test {
 protected:
  void TearDown() override { ApplicationContext::destroyInstance(); }
};

TEST_F(DesktopAppLauncherTest, ShownLaunchNamesTheAppletTheConfigurationAndTheWorkflowIds) {
  TempRoot root;
  InstallDesktopApp(root);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(context->getWorkflowManager()->launchOQV(false, false));
  // The configuration lies in the one folder of this launch's own.
  const std::vector<std::string> folders = LaunchFolders(root);
  ASSERT_EQ(folders.size(), 1u);
  const std::string productInfo = folders[0] + "/productInfo.xml";
  const std::vector<std::string> expected = {
      "--appletID=AppsPanel_BL",
      "--appletVersion=1.0",
      "--inputXmlPath=" + productInfo,
      "--rezWorkflowID=" + WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow),
      "--rezInstallerWorkflowID=" +
          WorkflowID::GetOrCreate(nullptr, WorkflowID::kInstallerWorkflow),
      "--ovdPrelaunched=false",
  };
  EXPECT_EQ(FirstLaunch(root), expected);
  EXPECT_TRUE(fs::is_regular_file(productInfo));
  EXPECT_EQ(Launches(root, kAppLaunches)[0]["inputXml"].asString(),
            testing_support::ReadFile(productInfo));
}

// Run as root, the installer writes the configuration in a folder of root's
// that the console user's desktop app enters and reads.
TEST_F(DesktopAppLauncherTest, ConsoleUsersDesktopAppReadsTheConfigurationRootWrote) {
  const long daemonUid = DaemonUid();
  if (daemonUid < 0) SKIP_OUTSIDE_CI() << "needs root and user daemon";
  TempRoot root;
  WriteFacts(root, R"({"consoleUser": "daemon"})");
  InstallDesktopApp(root);
  OpenToConsoleUser(root);
  ASSERT_TRUE(ApplicationContext::getInstance()->getWorkflowManager()->launchOQV(false, false));
  const std::vector<Json::Value> launches = Launches(root, kAppLaunches);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["euid"].asLargestInt(), daemonUid);
  const std::vector<std::string> folders = LaunchFolders(root);
  ASSERT_EQ(folders.size(), 1u);
  struct stat info {};
  ASSERT_EQ(lstat(folders[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  const std::string text = testing_support::ReadFile(folders[0] + "/productInfo.xml");
  EXPECT_NE(text, "");
  EXPECT_EQ(launches[0]["inputXml"].asString(), text) << launches[0]["inputXmlError"].asString();
}

// The desktop app reads its configuration when it starts, which the run does
// not wait for: the file outlives the run, and the next launch that writes
// one anew takes the earlier launch's folder away once it is a minute old.
TEST_F(DesktopAppLauncherTest, ConfigurationOutlivesTheRunUntilALaterLaunch) {
  TempRoot root;
  InstallDesktopApp(root);
  ASSERT_TRUE(ApplicationContext::getInstance()->getWorkflowManager()->launchOQV(false, false));
  ApplicationContext::destroyInstance();
  const std::vector<std::string> first = LaunchFolders(root);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(first[0] + "/productInfo.xml"));

  const timespec anHourAgo{time(nullptr) - 3600, 0};
  const timespec times[2] = {anHourAgo, anHourAgo};
  ASSERT_EQ(utimensat(AT_FDCWD, first[0].c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(ApplicationContext::getInstance()->getWorkflowManager()->launchOQV(false, false));
  const std::vector<std::string> second = LaunchFolders(root);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  // Each started app records itself when it runs, so the records may come
  // in either order.
  std::set<std::string> handedOver;
  for (const Json::Value& launch : Launches(root, kAppLaunches, 2)) {
    std::vector<std::string> arguments;
    for (const Json::Value& argument : launch["arguments"])
      arguments.push_back(argument.asString());
    handedOver.insert(InputXmlPath(arguments));
  }
  EXPECT_EQ(handedOver,
            (std::set<std::string>{first[0] + "/productInfo.xml", second[0] + "/productInfo.xml"}));
}

TEST_F(DesktopAppLauncherTest, HiddenLaunchWithoutReportedProductsSkipsTheApplet) {
  TempRoot root;
  InstallDesktopApp(root);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(context->getWorkflowManager()->launchOQV(true, true));
  const std::vector<std::string> arguments = FirstLaunch(root);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "--showwindow=false");
  EXPECT_EQ(arguments[1].rfind("--helperBridgeName=", 0), 0u);
  EXPECT_EQ(arguments[1].size(), std::string("--helperBridgeName=").size() + 36);
  EXPECT_EQ(arguments[2].rfind("--rezWorkflowID={", 0), 0u);
  EXPECT_EQ(arguments[3].rfind("--rezInstallerWorkflowID={", 0), 0u);
  EXPECT_EQ(arguments[4], "--ovdPrelaunched=false");
  EXPECT_EQ(LaunchFolders(root), std::vector<std::string>{});

  ApplicationContext::destroyInstance();
  const auto lines = testing_support::ReadDizLog(
      testing_support::DizLogPath(root.path(), KIVOUtils::ConsoleUser::Name()));
  const auto* line = testing_support::FindDizLine(lines, "Failed to reinit second Install Helper");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, "[ERROR]");
  EXPECT_EQ(line->component, "WorkflowManager");
}

TEST_F(DesktopAppLauncherTest, ServiceStartsOnceAsTheConsoleUserAfterTheLocksAreReleased) {
  const long daemonUid = DaemonUid();
  if (daemonUid < 0) SKIP_OUTSIDE_CI() << "needs root and user daemon";
  TempRoot root;
  WriteFacts(root, R"({"consoleUser": "daemon"})");
  InstallDesktopService();
  OpenToConsoleUser(root);
  SiblingLauncher l(true);

  EXPECT_TRUE(l.launcher.preLaunchZadudovService());
  EXPECT_TRUE(l.launcher.preLaunchZadudovService());

  EXPECT_EQ(l.fake.calls, std::vector<std::string>{"releaseLocks(0)"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Json::Value> launches = Launches(root, kServiceLaunches);
  ASSERT_EQ(launches.size(), 1u);
  // The stand-in accepted the start: its options, as the console user.
  EXPECT_FALSE(launches[0].isMember("refused")) << launches[0]["refused"].asString();
  EXPECT_EQ(launches[0]["euid"].asLargestInt(), daemonUid);
  const Json::Value& arguments = launches[0]["arguments"];
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[0].asString().rfind("--rezWorkflowID={", 0), 0u);
  EXPECT_EQ(arguments[1].asString().rfind("--rezInstallerWorkflowID={", 0), 0u);
  EXPECT_FALSE(fs::exists(root.Under(kAppLaunches)));
}

// The desktop app hears whether this run started the desktop service early.
TEST_F(DesktopAppLauncherTest, DesktopAppHearsWhetherTheServiceIsAlreadyRunning) {
  struct Case {
    const char* name;
    bool sibling;
    bool serviceInstalled;
    size_t serviceLaunches;
    const char* option;
  };
  const Case cases[] = {
      {"service started for the sibling product", true, true, 1, "--ovdPrelaunched=true"},
      {"service launch failed", true, false, 0, "--ovdPrelaunched=false"},
      {"no sibling product", false, true, 0, "--ovdPrelaunched=false"},
  };
  if (DaemonUid() < 0) SKIP_OUTSIDE_CI() << "needs root and user daemon";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    WriteFacts(root, R"({"consoleUser": "daemon"})");
    InstallDesktopApp(root);
    if (c.serviceInstalled) InstallDesktopService();
    OpenToConsoleUser(root);
    SiblingLauncher l(c.sibling);
    (void)l.launcher.preLaunchZadudovService();
    ASSERT_TRUE(l.launcher.launchOQV(true, false, false));

    // Both start without being waited for.
    const std::vector<Json::Value> apps = Launches(root, kAppLaunches);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["euid"].asLargestInt(), DaemonUid());
    const Json::Value& arguments = apps[0]["arguments"];
    EXPECT_EQ(arguments[arguments.size() - 1].asString(), c.option);
    if (c.serviceLaunches == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<Json::Value> services = Launches(root, kServiceLaunches, c.serviceLaunches);
    EXPECT_EQ(services.size(), c.serviceLaunches);
    for (const Json::Value& service : services) EXPECT_FALSE(service.isMember("refused"));
    ApplicationContext::destroyInstance();
  }
}

// Who is signed in, and whether a program started for them runs.
struct ConsoleUserCase {
  const char* name;
  const char* consoleUser;
  bool started;
};
const ConsoleUserCase kConsoleUserCases[] = {
    {"someone signed in", "daemon", true},
    {"nobody signed in", "loginwindow", false},
};

// Run as root, the installer hands the desktop app the console user's rights
// alone; with nobody signed in there is no one to start it for.
TEST_F(DesktopAppLauncherTest, DesktopAppStartedByRootRunsAsTheConsoleUser) {
  const long daemonUid = DaemonUid();
  if (daemonUid < 0) SKIP_OUTSIDE_CI() << "needs root and user daemon";
  for (const ConsoleUserCase& c : kConsoleUserCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    WriteFacts(root, std::string(R"({"consoleUser": ")") + c.consoleUser + "\"}");
    InstallDesktopApp(root);
    OpenToConsoleUser(root);
    ASSERT_TRUE(ApplicationContext::getInstance()->getWorkflowManager()->launchOQV(true, false));
    if (c.started) {
      const std::vector<Json::Value> launches = Launches(root, kAppLaunches);
      ASSERT_EQ(launches.size(), 1u);
      EXPECT_EQ(launches[0]["euid"].asLargestInt(), daemonUid);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(fs::exists(root.Under(kAppLaunches)));
    }
    ApplicationContext::destroyInstance();
  }
}

TEST_F(DesktopAppLauncherTest, ExperienceProcessOpensBesideTheDesktopAppAsTheConsoleUser) {
  const long daemonUid = DaemonUid();
  if (daemonUid < 0) SKIP_OUTSIDE_CI() << "needs root and user daemon";
  for (const ConsoleUserCase& c : kConsoleUserCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.InstallMacOSTools();
    WriteFacts(root, std::string(R"({"consoleUser": ")") + c.consoleUser + "\"}");
    const std::string bundle =
        root.Under("Applications/Utilities/Oravo Quorvane Experience/QVXProcess.app");
    testing_support::WriteBundle(
        bundle,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>QVXProcess</string></dict></plist>\n",
        "QVXProcess", testing_support::ReadFile(QUORVANE_DESKTOP_APP_PEER));
    OpenToConsoleUser(root);
    DesktopAppLauncher::launchExperienceProcess();
    if (c.started) {
      const std::vector<Json::Value> launches = Launches(root, kAppLaunches);
      ASSERT_EQ(launches.size(), 1u);
      EXPECT_EQ(launches[0]["euid"].asLargestInt(), daemonUid);
      EXPECT_EQ(launches[0]["arguments"].size(), 0u);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(fs::exists(root.Under(kAppLaunches)));
    }
    ApplicationContext::destroyInstance();
  }
}

TEST_F(DesktopAppLauncherTest, ServiceIsNotStartedWithoutTheSiblingProduct) {
  TempRoot root;
  InstallDesktopService();
  SiblingLauncher l(false);
  EXPECT_TRUE(l.launcher.preLaunchZadudovService());
  EXPECT_TRUE(l.fake.calls.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(root.Under(kServiceLaunches)));
}

// Nobody signed in: nothing starts, the failure is logged, and a later call
// tries again.
TEST_F(DesktopAppLauncherTest, ServiceLaunchWithoutConsoleUserFailsAndIsRetried) {
  TempRoot root;
  WriteFacts(root, R"({"consoleUser": "loginwindow"})");
  InstallDesktopService();
  const std::string executable = DesktopAppLauncher::desktopServiceExecutable();
  SiblingLauncher l(true);

  EXPECT_FALSE(l.launcher.preLaunchZadudovService());
  EXPECT_FALSE(l.launcher.preLaunchZadudovService());

  EXPECT_EQ(l.fake.calls, (std::vector<std::string>{"releaseLocks(0)", "releaseLocks(0)"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(root.Under(kServiceLaunches)));
  ApplicationContext::destroyInstance();
  const auto lines = testing_support::ReadDizLog(
      testing_support::DizLogPath(root.path(), KIVOUtils::ConsoleUser::Name()));
  bool logged = false;
  for (const auto& line : lines)
    logged = logged || (line.level == "[ERROR]" &&
                        line.message.rfind("Launched Oravo Zadudov Service from path " +
                                               executable + " with errorcode ",
                                           0) == 0);
  EXPECT_TRUE(logged);
}

TEST_F(DesktopAppLauncherTest, LaunchAgentIsLoadedOnlyWhenPresentAndSomeoneIsSignedIn) {
  struct Case {
    const char* name;
    bool agentPresent;
    const char* consoleUser;
    bool loaded;
    const char* logLine;
  };
  const Case cases[] = {
      {"loaded for the console user", true, "daemon", true,
       "Running launchctl Command: /bin/launchctl load -wF "},
      {"nobody signed in", true, "loginwindow", false, "No console user: launch agent "},
      {"no agent file", false, "daemon", false, "LaunchdPlist file is not present at "},
  };
  if (DaemonUid() < 0) SKIP_OUTSIDE_CI() << "needs root and user daemon";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.InstallMacOSTools();
    WriteFacts(root, std::string(R"({"consoleUser": ")") + c.consoleUser + "\"}");
    fs::create_directories(root.Under("Library/Application Support"));
    if (c.agentPresent)
      testing_support::WriteFile(
          root.Under(kLaunchAgent),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          "<key>Label</key><string>com.oravo.OravoQuorvane</string></dict></plist>\n");
    OpenToConsoleUser(root);
    std::vector<testing_support::ComponentLogCapture::Line> logLines;
    {
      testing_support::ComponentLogCapture log;
      DesktopAppLauncher::loadOQVLaunchAgent();
      logLines = log.lines();
    }
    const auto loaded = testing_support::readLines(root.Under("tmp/launchctl-loaded.log"));
    if (c.loaded) {
      // "<uid>\t<label>\t<plist>": loaded into the console user's domain.
      ASSERT_EQ(loaded.size(), 1u);
      EXPECT_EQ(loaded[0].rfind(std::to_string(DaemonUid()) + "\tcom.oravo.OravoQuorvane\t", 0), 0u)
          << loaded[0];
      EXPECT_EQ(fs::canonical(loaded[0].substr(loaded[0].rfind('\t') + 1)),
                fs::canonical(root.Under(kLaunchAgent)));
    } else {
      EXPECT_TRUE(loaded.empty());
    }
    ApplicationContext::destroyInstance();
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0].level, 20);
    EXPECT_EQ(logLines[0].message.rfind(c.logLine, 0), 0u) << logLines[0].message;
  }
}

TEST(DesktopAppLauncher, ProductLaunchIsRecordedThenGivenFiveSeconds) {
  SiblingLauncher l(false);
  EXPECT_TRUE(l.launcher.recordProductLaunch());
  EXPECT_EQ(l.fake.analytics,
            (std::vector<std::string>{"zir:rez-product-launch",
                                      "ingest:rez-product-launch|QVI Install|launch|app|"}));
  EXPECT_EQ(l.fake.calls, std::vector<std::string>{"pause(5000)"});
}

}  // namespace
