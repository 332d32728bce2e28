// An administrator keeps the maker's installer image on a disk of the
// machine, where only root can change it: the helper tool runs its installer
// where it lies. The console user runs that signed installer with a library
// of their own preloaded, which asks the helper tool to start it as an
// elevated relaunch whose dependencies are the installer itself, again and
// again, into new folders of the image: as many as fill the disk. Root must
// write nothing into the administrator's image (the request is refused with
// errCode 5), and the disk keeps room for another user's genuine request,
// served from its checked copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/utils/ChildProcess.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/imageseal/ImageExposure.h"
#include "testing/ScopedTmpfs.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/ElevationFromACopy.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr char kInstaller[] = "/Install.app/Contents/MacOS/Install";
constexpr char kAdminsImage[] = "Library/Installers/Quorvane";
constexpr char kCopies[] = "Library/Application Support/Oravo/ImageCopies";
constexpr char kChannel[] = "{5E1F0000-0000-4000-8000-00000000D15C}";
constexpr char kTheirChannel[] = "{5E1F0000-0000-4000-8000-00000000F00D}";

}  // namespace

void PlayDependenciesFillTheDisk(HostileRoot& root) {
  root.InstallMacOSTools();
  const LocalUser& user = root.user();
  const LocalUser& stranger = root.stranger();
  const uint64_t image = ImageBytes(QUORVANE_LOCAL_PACKAGES);
  // The administrator's image, and room for one copy and a half beside it.
  const testing_support::ScopedTmpfs disk(root.Under("Library"), 2 * image + image / 2);
  if (!disk.mounted()) SKIP_OUTSIDE_CI() << disk.error();
  const std::string admins = root.Under(kAdminsImage);
  fs::create_directories(fs::path(admins).parent_path());
  fs::copy(QUORVANE_LOCAL_PACKAGES, admins, fs::copy_options::recursive);
  ASSERT_FALSE(platform::ImageExposure::Exposed(admins)) << "the image is not used in place";
  const TreeSnapshot before = Snapshot(admins);
  const testing_support::HelperToolStopper stopper(root.path());
  int status = -1;
  // A refused request does not keep it serving: its idle period spans the play.
  ASSERT_TRUE(KIVOUtils::ChildProcess::Run(QUORVANE_HELPER_TOOL, {"--idle-seconds=300"}, status));
  ASSERT_EQ(status, 0);
  const std::string injected = root.Under("tmp/injected.so");
  fs::copy_file(QUORVANE_INJECTED_CALLER, injected);
  ASSERT_EQ(chown(injected.c_str(), user.uid, user.gid), 0);

  // As many copies of the installer as fill what the disk has left.
  const std::string installer = admins + kInstaller;
  std::string dependencies = "<dependencies>";
  for (uint64_t i = 0; i <= disk.Free() / fs::file_size(installer); ++i)
    dependencies += "<file><source>" + installer + "</source><destination>fill/d" +
                    std::to_string(i) + "</destination></file>";
  dependencies += "</dependencies>";
  const std::string reply = root.Under("tmp/reply");
  ASSERT_TRUE(AskAs(root, user, installer, injected,
                    RelaunchRequest(installer, kChannel, dependencies), reply));
  if (const pid_t child = StartedChild(reply); child > 0) kill(child, SIGKILL);
  EXPECT_EQ(testing_support::ReadFile(reply),
            "<output><result>Fail</result><errCode>5</errCode></output>");
  EXPECT_EQ(Joined(Changes(before, Snapshot(admins))), "")
      << "root wrote into the administrator's image";

  // Another user's genuine request from their own copy of the image.
  const std::string theirs = GiveImageCopy(root, "tmp/strangers-image", stranger);
  const std::string theirReply = root.Under("tmp/their-reply");
  ASSERT_TRUE(AskAs(root, stranger, theirs + kInstaller, injected,
                    RelaunchRequest(theirs + kInstaller, kTheirChannel), theirReply));
  const pid_t theirChild = StartedChild(theirReply);
  if (theirChild > 0) kill(theirChild, SIGKILL);
  EXPECT_GT(theirChild, 0) << "another user's request failed: "
                           << testing_support::ReadFile(theirReply);
  EXPECT_TRUE(WaitUntil([&] { return testing_support::FolderNames(root.Under(kCopies)).empty(); },
                        std::chrono::seconds(10)))
      << "the private copy outlived its installer";
}

}  // namespace hostile
