// Each request the helper tool serves from an image another user could
// change is a root copy of the whole image, kept while the installer started
// from it runs; the installer waits on a channel of the asking user's. The
// console user asks five times, through their copy of the signed installer
// with their own library preloaded, on a disk with room for two copies and a
// half. They get one copy at a time (errCode 7 for the others while it is in
// use), another user's genuine request is still served, and the copies go
// when their installers are killed, and when the helper tool itself was
// killed, as soon as it is started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/StringUtils.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "testing/ScopedTmpfs.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/ElevationFromACopy.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr char kInstaller[] = "/Install.app/Contents/MacOS/Install";
constexpr char kCopies[] = "Library/Application Support/Oravo/ImageCopies";
constexpr int kAsked = 5;

// The requests of a play, each on a channel of its asker's whose pipes they
// made and left for the installer to wait on; the installers started are
// killed and the pipes removed when it ends, whatever happened.
class Requests {
 public:
  explicit Requests(HostileRoot& root) : root_(root) {}
  ~Requests() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    std::error_code ignored;
    for (const std::string& channel : channels_)
      for (const char* end : {"_IN", "_OUT"}) fs::remove("/tmp/" + channel + end, ignored);
  }
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  // Asks, as `user`, for their copy `image`'s installer as an elevated
  // relaunch; answers the reply ("" when none came).
  std::string Ask(const LocalUser& user, const std::string& image, const std::string& injected) {
    std::string channel;
    if (!StringUtils::GUIDString(channel)) return "";
    channel = "{" + channel + "}";
    channels_.push_back(channel);
    const std::string replyFile = root_.Under("tmp/reply-" + std::to_string(channels_.size()));
    const std::string installer = image + kInstaller;
    const bool asked = testing_support::RunAs(user, [&] {
                         CommBridgeImpl bridge;
                         return bridge.createPipes(channel) &&
                                        AskAsTheSignedProgram(installer, injected,
                                                              RelaunchRequest(installer, channel),
                                                              replyFile, root_.path())
                                    ? 0
                                    : 1;
                       }) == 0;
    if (const pid_t child = StartedChild(replyFile); child > 0) children_.push_back(child);
    return asked ? testing_support::ReadFile(replyFile) : "";
  }

  // Kills every installer started so far and waits until none runs.
  bool KillStarted() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    const bool ended = WaitUntil(
        [&] {
          for (const pid_t child : children_)
            if (fs::exists("/proc/" + std::to_string(child) + "/exe")) return false;
          return true;
        },
        std::chrono::seconds(10));
    children_.clear();
    return ended;
  }

 private:
  HostileRoot& root_;
  std::vector<pid_t> children_;
  std::vector<std::string> channels_;
};

bool Success(const std::string& reply) {
  return reply.rfind("<output><result>Success</result><retCode>", 0) == 0;
}

}  // namespace

void PlayCopiesFillTheDisk(HostileRoot& root) {
  root.InstallMacOSTools();
  const LocalUser& user = root.user();
  const LocalUser& stranger = root.stranger();
  const uint64_t image = ImageBytes(QUORVANE_LOCAL_PACKAGES);
  const testing_support::ScopedTmpfs disk(root.Under("Library"), 2 * image + image / 2);
  if (!disk.mounted()) SKIP_OUTSIDE_CI() << disk.error();
  const testing_support::HelperToolStopper stopper(root.path());
  int status = -1;
  ASSERT_TRUE(KIVOUtils::ChildProcess::Run(QUORVANE_HELPER_TOOL, {"--idle-seconds=120"}, status));
  ASSERT_EQ(status, 0);
  const std::string theirs = GiveImageCopy(root, "tmp/image", user);
  const std::string strangers = GiveImageCopy(root, "tmp/strangers-image", stranger);
  const std::string injected = root.Under("tmp/injected.so");
  fs::copy_file(QUORVANE_INJECTED_CALLER, injected);
  ASSERT_EQ(chown(injected.c_str(), user.uid, user.gid), 0);
  const std::string copies = root.Under(kCopies);
  const auto noCopies = [&] { return testing_support::FolderNames(copies).empty(); };

  Requests requests(root);
  const std::string first = requests.Ask(user, theirs, injected);
  EXPECT_TRUE(Success(first)) << first;
  for (int i = 1; i < kAsked; ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    EXPECT_EQ(requests.Ask(user, theirs, injected),
              "<output><result>Fail</result><errCode>7</errCode></output>")
        << "a second copy for the same user";
  }
  const std::string theirReply = requests.Ask(stranger, strangers, injected);
  EXPECT_TRUE(Success(theirReply)) << "another user's request failed: " << theirReply;
  EXPECT_LE(testing_support::FolderNames(copies).size(), 2u);
  ASSERT_TRUE(requests.KillStarted());
  EXPECT_TRUE(WaitUntil(noCopies, std::chrono::seconds(10)))
      << "the copies outlived their installers";

  // The helper tool killed while an installer runs from a copy: nobody
  // reaps that installer, and its copy goes as the helper tool starts again.
  EXPECT_TRUE(Success(requests.Ask(user, theirs, injected)));
  ASSERT_EQ(kill(testing_support::HelperToolPid(root.path()), SIGKILL), 0);
  ASSERT_TRUE(requests.KillStarted());
  ASSERT_TRUE(KIVOUtils::ChildProcess::Run(QUORVANE_HELPER_TOOL, {"--idle-seconds=120"}, status));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(noCopies()) << "the copy a killed helper tool left is still there";
}

}  // namespace hostile
