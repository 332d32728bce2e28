// The elevated child's channel: its name is on the child's command line, so
// any local user may plant files under it before the child opens its pipes,
// and the user who asked for the elevation may feed the child faster than it
// reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/StringUtils.h"
#include "messaging/CommunicationBridge.h"
#include "messaging/MessageGateway.h"
#include "messaging/testing/FakeGatewayNeighbours.h"
#include "testing/BuildSpeed.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::FakeGatewayNeighbours;
using testing_support::RunAs;
using testing_support::RunningAs;

std::string NewChannelName() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return "quorvane-hostile-" + guid;
}

std::string InPath(const std::string& channel) { return "/tmp/" + channel + "_IN"; }
std::string OutPath(const std::string& channel) { return "/tmp/" + channel + "_OUT"; }

// One packet as the bridge puts it on a pipe.
std::string Packet(uint32_t id, const std::string& text) {
  const CommunicationBridge::CBPacketHeader header{id, CommunicationBridge::kCBAux,
                                                   static_cast<uint32_t>(text.size() + 1)};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + text + '\0';
}

// Writes as much of `bytes` as the pipe takes now; false once the reader is gone.
bool Offer(int fd, const std::string& bytes) {
  const ssize_t put = write(fd, bytes.data(), bytes.size());
  return put >= 0 || errno == EAGAIN;
}

// The elevated child's side of a channel, run as root in this process.
struct RootChild {
  explicit RootChild(const std::string& channel) {
    fake.administrator = true;
    fake.child = true;
    KIVOUtils::CommandLineParser commandLine;
    (void)commandLine.setValueForArgument("pipename", channel);
    started = gateway->InitMessageGateway(commandLine);
  }
  // Ends the worker however far it got.
  ~RootChild() {
    fake.terminating = true;
    gateway.reset();
  }
  RootChild(const RootChild&) = delete;
  RootChild& operator=(const RootChild&) = delete;

  FakeGatewayNeighbours fake;
  std::unique_ptr<MessageGateway> gateway = std::make_unique<MessageGateway>(fake);
  bool started = false;
};

enum class Plant { PrivateFifos, OpenFifos, LinksToOwnFifos, RegularFiles };

struct PlantCase {
  const char* name;
  Plant plant;
  std::string channel = NewChannelName();
  std::string linkTarget(const char* end) const { return "/tmp/" + channel + "_target" + end; }
};

// The stranger's files at both names of `c.channel`; regular files already
// hold packets for a root that would read them.
int PlantFiles(const PlantCase& c) {
  const std::string forged = Packet(MessageGateway::CB_PktID_ProxyCredentials,
                                    "<proxydata><username>stranger</username></proxydata>");
  for (const char* end : {"_IN", "_OUT"}) {
    const std::string path = "/tmp/" + c.channel + end;
    switch (c.plant) {
      case Plant::PrivateFifos:
        if (mkfifo(path.c_str(), 0600) != 0) return 1;
        break;
      case Plant::OpenFifos:
        if (mkfifo(path.c_str(), 0600) != 0 || chmod(path.c_str(), 0666) != 0) return 1;
        break;
      case Plant::LinksToOwnFifos:
        if (mkfifo(c.linkTarget(end).c_str(), 0600) != 0 ||
            symlink(c.linkTarget(end).c_str(), path.c_str()) != 0)
          return 1;
        break;
      case Plant::RegularFiles:
        std::ofstream(path) << forged;
        break;
    }
  }
  return 0;
}

// Plays the parent of every planted channel: takes what root writes and
// sends forged view messages and proxy credentials, in the stranger's
// background loop.
void FeedPlantedChannels(const std::vector<PlantCase>& cases) {
  static std::vector<int> readEnds(cases.size(), -1);
  static std::vector<int> writeEnds(cases.size(), -1);
  signal(SIGPIPE, SIG_IGN);
  const std::string forged =
      Packet(MessageGateway::CB_PktID_ViewMessage,
             "<msg><message>stranger</message><data>{}</data></msg>") +
      Packet(MessageGateway::CB_PktID_ProxyCredentials,
             "<proxydata><username>stranger</username><password>x</password></proxydata>");
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].plant == Plant::RegularFiles) continue;
    if (readEnds[i] < 0)
      readEnds[i] = open(InPath(cases[i].channel).c_str(), O_RDONLY | O_NONBLOCK);
    if (writeEnds[i] < 0)
      writeEnds[i] = open(OutPath(cases[i].channel).c_str(), O_WRONLY | O_NONBLOCK);
    if (writeEnds[i] >= 0) (void)Offer(writeEnds[i], forged);
    char drained[4096];
    if (readEnds[i] >= 0) (void)read(readEnds[i], drained, sizeof drained);
  }
  usleep(2000);
}

struct FileState {
  bool exists = false;
  uid_t uid = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  off_t size = 0;
};

FileState StateOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  return {true, info.st_uid, info.st_mode, info.st_ino, info.st_size};
}

void ExpectUnchanged(const FileState& before, const std::string& path) {
  const FileState after = StateOf(path);
  EXPECT_TRUE(after.exists) << path;
  EXPECT_EQ(after.uid, before.uid) << path;
  EXPECT_EQ(after.mode, before.mode) << path;
  EXPECT_EQ(after.inode, before.inode) << path;
  EXPECT_EQ(after.size, before.size) << path;
}

// Files planted at the channel's names before root opens them: root takes
// none of them as its pipes, changes none, and no forged packet reaches the
// gateway's handlers.
void PlantedPipes(HostileRoot& root) {
  std::vector<PlantCase> cases = {
      {"FIFOs private to the stranger", Plant::PrivateFifos},
      {"FIFOs anyone may open", Plant::OpenFifos},
      {"links to the stranger's FIFOs", Plant::LinksToOwnFifos},
      {"regular files holding packets", Plant::RegularFiles},
  };
  std::vector<std::vector<FileState>> before;
  for (const PlantCase& c : cases) {
    ASSERT_EQ(RunAs(root.stranger(), [&c] { return PlantFiles(c); }), 0) << c.name;
    before.push_back({StateOf(InPath(c.channel)), StateOf(OutPath(c.channel))});
  }
  {
    RunningAs stranger(root.stranger(), [&cases] { FeedPlantedChannels(cases); });
    ASSERT_TRUE(stranger.started());
    std::vector<std::unique_ptr<RootChild>> children;
    for (const PlantCase& c : cases) children.push_back(std::make_unique<RootChild>(c.channel));
    // A refused channel ends its worker at once; an accepted one would have
    // handed over the forged packets well within this time.
    std::vector<bool> wentUp(cases.size(), false);
    for (const auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end;) {
      for (size_t i = 0; i < cases.size(); ++i)
        if (children[i]->gateway->isChannelUp()) wentUp[i] = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_TRUE(children[i]->started);
      EXPECT_FALSE(wentUp[i]) << "root opened a channel on the stranger's files";
      EXPECT_EQ(children[i]->fake.calls(), std::vector<std::string>{});
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ExpectUnchanged(before[i][0], InPath(cases[i].channel));
    ExpectUnchanged(before[i][1], OutPath(cases[i].channel));
    for (const char* end : {"_IN", "_OUT"}) {
      unlink(("/tmp/" + cases[i].channel + end).c_str());
      unlink(cases[i].linkTarget(end).c_str());
    }
  }
}

size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") {
      size_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

// As the user who asked for the elevation, on the pipes that user made:
// packets of the largest size, as fast as the pipe takes them, for as long
// as root reads.
void Flood(const std::string& channel) {
  static int readEnd = -1;
  static int writeEnd = -1;
  static const std::string packet = Packet(12, std::string(409599, 'f'));
  signal(SIGPIPE, SIG_IGN);
  if (readEnd < 0) readEnd = open(InPath(channel).c_str(), O_RDONLY | O_NONBLOCK);
  if (writeEnd < 0) {
    writeEnd = open(OutPath(channel).c_str(), O_WRONLY | O_NONBLOCK);
    // Blocking from now on: each write waits for root to read.
    if (writeEnd >= 0) fcntl(writeEnd, F_SETFL, 0);
  }
  if (writeEnd < 0 || write(writeEnd, packet.data(), packet.size()) < 0) usleep(2000);
}

// A flood on a channel root rightly accepted ends as an invalid pipe: root
// closes the channel, and holds far less than the flood sent meanwhile.
void FloodedChannel(HostileRoot& root) {
  const std::string channel = NewChannelName();
  ASSERT_EQ(RunAs(root.user(),
                  [&channel] {
                    return mkfifo(InPath(channel).c_str(), 0600) == 0 &&
                                   mkfifo(OutPath(channel).c_str(), 0600) == 0
                               ? 0
                               : 1;
                  }),
            0);
  // Several times what root may hold of it, and far more than it holds once
  // the channel is refused. A sanitizer build keeps what was freed resident a
  // while (AddressSanitizer's quarantine), as many times more.
  constexpr size_t kMostHeld = (size_t{64} << 20) * testing_support::kBuildSlowdown;
  const size_t residentBefore = ResidentBytes();
  size_t held = 0;
  bool wentUp = false;
  bool wentDown = false;
  {
    RunningAs user(root.user(), [&channel] { Flood(channel); });
    ASSERT_TRUE(user.started());
    RootChild child(channel);
    EXPECT_TRUE(child.started);
    // Ends as soon as root closes the channel, or holds too much; the bound
    // only ends a flood that goes on.
    for (const auto end = Clock::now() + testing_support::ForThisBuild(std::chrono::seconds(60));
         Clock::now() < end && held < kMostHeld;) {
      const bool up = child.gateway->isChannelUp();
      wentUp = wentUp || up;
      const size_t resident = ResidentBytes();
      if (resident > residentBefore) held = std::max(held, resident - residentBefore);
      if (wentUp && !up) {
        wentDown = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(wentUp) << "root refused the pipes of the user who asked for elevation";
  EXPECT_TRUE(wentDown) << "the flood went on";
  EXPECT_LT(held, kMostHeld);
  unlink(InPath(channel).c_str());
  unlink(OutPath(channel).c_str());
}

}  // namespace

void PlayForeignPipes(HostileRoot& root) {
  PlantedPipes(root);
  FloodedChannel(root);
}

}  // namespace hostile
