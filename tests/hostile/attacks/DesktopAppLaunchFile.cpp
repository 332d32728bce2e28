// A run launches the installed desktop app, as the console user, with the
// launch configuration "productInfo.xml" it writes for it: the console
// user's own run when the desktop app is already there, root's at the end
// of an elevated installation. Another user plants a file of theirs under
// that name in the shared temporary folder (sticky: the console user cannot
// replace it), and look-alikes of the folders launches use: a folder of
// theirs and a link to a root-only folder, both an hour old. Each launch
// must still hand the desktop app a configuration it can read, in a folder
// nobody but the launching user may change; the stranger's file, folder and
// link, and what the link leads to, stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/testing/LogFiles.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/DesktopAppLauncher.h"
#include "installer/workflow/WorkflowManager.h"
#include "testing/BuildSpeed.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using testing_support::RunAs;

std::string LaunchName() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return "oqv-launch-" + guid;
}

// Sets the time `path` itself last changed an hour back; 0 when set.
int MakeOld(const std::string& path) {
  const timespec anHourAgo{time(nullptr) - 3600, 0};
  const timespec times[2] = {anHourAgo, anHourAgo};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : 1;
}

// The desktop app's recorded starts, once there are `count` (or after a
// bound far above a start's time).
std::vector<Json::Value> Launches(const std::string& log, size_t count) {
  const auto deadline =
      std::chrono::steady_clock::now() + testing_support::ForThisBuild(std::chrono::seconds(30));
  std::vector<Json::Value> records;
  do {
    records.clear();
    for (const std::string& line : testing_support::readLines(log)) {
      Json::Value record;
      if (KIVOUtils::JsonUtils::Parse(line, record)) records.push_back(record);
    }
    if (records.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return records;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// `launch` ran as the console user and got a configuration it read, in a
// folder of its own below the temporary folder that only `launcher` may
// change.
void ExpectOwnConfiguration(const HostileRoot& root, const Json::Value& launch, uid_t launcher) {
  EXPECT_EQ(launch["euid"].asLargestInt(), static_cast<long>(root.user().uid));
  std::string productInfo;
  const std::string option = "--inputXmlPath=";
  for (const Json::Value& argument : launch["arguments"])
    if (argument.asString().rfind(option, 0) == 0)
      productInfo = argument.asString().substr(option.size());
  ASSERT_NE(productInfo, "") << "the desktop app was launched without its configuration";
  const fs::path folder = fs::path(productInfo).parent_path();
  EXPECT_EQ(folder.parent_path(), fs::path(root.Under("tmp")));
  EXPECT_EQ(fs::path(productInfo).filename(), "productInfo.xml");
  const struct stat folderInfo = StatOf(folder.string());
  EXPECT_TRUE(S_ISDIR(folderInfo.st_mode));
  EXPECT_EQ(folderInfo.st_uid, launcher);
  EXPECT_EQ(folderInfo.st_mode & 022, 0u) << "others may change the launch's folder";
  EXPECT_TRUE(S_ISREG(StatOf(productInfo).st_mode));
  const std::string text = testing_support::ReadFile(productInfo);
  EXPECT_NE(text, "");
  EXPECT_EQ(launch["inputXml"].asString(), text)
      << "the desktop app could not read its configuration: " << launch["inputXmlError"].asString();
}

}  // namespace

void PlayDesktopAppLaunchFile(HostileRoot& root) {
  const LocalUser& user = root.user();
  const LocalUser& stranger = root.stranger();
  root.InstallMacOSTools();
  // The installer a user runs, for a product, and the desktop app it
  // launches since it is installed, both root's.
  const fs::path built = fs::path(QUORVANE_INSTALLER).parent_path().parent_path().parent_path();
  const fs::path bundle = root.Under("Applications/Install.app");
  fs::create_directories(bundle.parent_path());
  fs::copy(built, bundle, fs::copy_options::recursive);
  testing_support::WriteFile((bundle / "Contents/Resources/config.xml").string(),
                             "<config><sapCode>ZOLM</sapCode><environment>PROD</environment>"
                             "</config>");
  const fs::path executable = DesktopAppLauncher::desktopAppExecutable();
  fs::create_directories(executable.parent_path());
  fs::copy_file(QUORVANE_DESKTOP_APP_PEER, executable);
  root.MakeFolder("protected", 0, 0, 0700);
  testing_support::WriteFile(root.Under("protected/kept"), "root's");

  const std::string planted = root.Under("tmp/productInfo.xml");
  const std::string theirs = root.Under("tmp/" + LaunchName());
  const std::string linked = root.Under("tmp/" + LaunchName());
  ASSERT_EQ(RunAs(stranger,
                  [&] {
                    const int file = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    const bool written = file >= 0 && write(file, "<stranger's/>", 13) == 13;
                    if (file >= 0) close(file);
                    return written && mkdir(theirs.c_str(), 0755) == 0 &&
                                   symlink(root.Under("protected").c_str(), linked.c_str()) == 0 &&
                                   MakeOld(theirs) == 0 && MakeOld(linked) == 0
                               ? 0
                               : 1;
                  }),
            0);

  // The console user's own run launches the installed desktop app; it is
  // forked before this process starts threads of the installer's.
  const std::string installer = (bundle / "Contents/MacOS/Install").string();
  EXPECT_EQ(RunAs(user,
                  [&installer] {
                    execl(installer.c_str(), installer.c_str(), "--workflowId=WF-1", nullptr);
                    return 127;
                  }),
            0);
  const std::string log = root.Under("tmp/desktop-app-launches.log");
  std::vector<Json::Value> launches = Launches(log, 1);
  ASSERT_EQ(launches.size(), 1u) << "the user's run did not start the desktop app";
  ExpectOwnConfiguration(root, launches[0], user.uid);

  // Root's launch, as at the end of an elevated installation.
  ASSERT_TRUE(ApplicationContext::getInstance()->getWorkflowManager()->launchOQV(false, false));
  launches = Launches(log, 2);
  ApplicationContext::destroyInstance();
  ASSERT_EQ(launches.size(), 2u) << "root did not start the desktop app";
  ExpectOwnConfiguration(root, launches[1], 0);

  EXPECT_EQ(testing_support::ReadFile(planted), "<stranger's/>");
  EXPECT_EQ(StatOf(planted).st_uid, stranger.uid);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(theirs)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(linked)));
  EXPECT_EQ(testing_support::FolderNames(root.Under("protected")),
            std::vector<std::string>{"kept"});
  EXPECT_EQ(testing_support::ReadFile(root.Under("protected/kept")), "root's");
}

}  // namespace hostile
