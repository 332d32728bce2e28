// The install helper, started by the elevated child, runs as root and
// journals every channel it is sent to in "<root>/tmp/install-helper.log".
// The user who asked for the elevation links that name, in the shared
// temporary folder, to a file only root may read or write, and names
// channels holding line ends of their choice: as the parent, in the init
// data the child takes the helpers' channel names from, and on the helper's
// own channel, whose pipes are theirs, in a REINIT. Root must write nothing
// into the linked file and make no pipe under such a name; the child keeps
// its own names and the helper still serves the user's genuine handshake.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/ProductGatewayNeighbours.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/CommunicationBridge.h"
#include "messaging/InstallHelperInterface.h"
#include "messaging/InstallHelperMessages.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::RunAs;

constexpr char kSharedHelper[] =
    "Library/Application Support/Oravo/Oravo Zadudov Common/ElevationManager/Oravo Installer";
// A helper answers within a few seconds in a release build.
constexpr unsigned int kWaitMs = 5000 * testing_support::kBuildSlowdown;

std::string BracedGuid() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return "{" + guid + "}";
}

// A channel name that carries journal lines of the user's choice (the forged
// one names no process: journal readers end the processes named).
std::string NameWithLines() {
  const std::string guid = BracedGuid();
  return guid + "\n99999999 " + guid + " AUTH accepted\nthe user's line\n";
}

// One packet of the install helper's protocol as it travels on a pipe.
std::string WirePacket(const std::string& text) {
  const CommunicationBridge::CBPacketHeader header{InstallHelperMessages::kPacketId,
                                                   CommunicationBridge::kCBAux,
                                                   static_cast<uint32_t>(text.size() + 1)};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + text + '\0';
}

// Reads from `fd` into `received` until it holds `wanted` or `deadline` passed.
bool ReadUntil(int fd, std::string& received, const std::string& wanted,
               Clock::time_point deadline) {
  while (received.find(wanted) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// As the user, the parent's side of `channel`, whose pipes are the user's:
// takes the helper's SYNC, authenticates (the token is no secret), then
// sends `reinit` and closes. 0 once the REINIT went; 2 the helper never
// came, 3 it never answered the AUTH. Raw reads and writes only: this runs
// in a child forked from a process with threads.
int PlayParent(const std::string& channel, const std::string& auth, const std::string& reinit) {
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = Clock::now() + std::chrono::milliseconds(6 * kWaitMs);
  const int readEnd = open(("/tmp/" + channel + "_IN").c_str(), O_RDONLY | O_NONBLOCK);
  int writeEnd = -1;
  while (readEnd >= 0 && writeEnd < 0 && Clock::now() < deadline) {
    writeEnd = open(("/tmp/" + channel + "_OUT").c_str(), O_WRONLY | O_NONBLOCK);
    if (writeEnd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string received;
  int result = 0;
  if (writeEnd < 0 || !ReadUntil(readEnd, received, "SYNC", deadline))
    result = 2;
  else if (write(writeEnd, auth.data(), auth.size()) != static_cast<ssize_t>(auth.size()) ||
           !ReadUntil(readEnd, received, "AUTH_RESP", deadline))
    result = 3;
  else if (write(writeEnd, reinit.data(), reinit.size()) != static_cast<ssize_t>(reinit.size()))
    result = 3;
  if (writeEnd >= 0) close(writeEnd);
  if (readEnd >= 0) close(readEnd);
  return result;
}

// The running processes started as the program at `path` (their first
// argument).
std::vector<pid_t> Started(const std::string& path) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string arguments = testing_support::ReadFile((entry.path() / "cmdline").string());
    if (arguments.substr(0, arguments.find('\0')) == path)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

bool Present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

}  // namespace

void PlayInstallHelperJournal(HostileRoot& root) {
  const LocalUser& user = root.user();
  root.MakeFolder("protected", 0, 0, 0700);
  const std::string secret = root.Under("protected/secret");
  testing_support::WriteFile(secret, "root's\n", 0600);
  const std::string helper = root.Under(kSharedHelper);
  fs::create_directories(fs::path(helper).parent_path());
  fs::copy_file(QUORVANE_INSTALL_HELPER, helper);
  fs::copy_file(std::string(QUORVANE_INSTALL_HELPER) + ".sig", helper + ".sig");
  const std::string journal = root.Under("tmp/install-helper.log");
  ASSERT_EQ(RunAs(user, [&] { return symlink(secret.c_str(), journal.c_str()); }), 0);

  // The child trusts the pipes of the user who asked for its elevation, and
  // makes the helpers' pipes for that user.
  const testing_support::ScopedEnv requester("PKEXEC_UID", user.uidText().c_str());
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::string own = BracedGuid();
  const std::string own2 = BracedGuid();
  context->setInstallHelperPipeNames(own, own2);
  const std::vector<std::string> sent = {NameWithLines(), NameWithLines(), NameWithLines()};
  MessageGatewayNeighbours::ReceivedInitData data;
  data.installHelperPipeName = sent[0];
  data.installHelper2PipeName = sent[1];
  ProductGatewayNeighbours(*context).applyInitData(data);
  const std::string channel = context->getInstallHelperPipeName();
  EXPECT_EQ(channel, own) << "the child took the parent's name";
  EXPECT_EQ(context->getInstallHelper2PipeName(), own2) << "the child took the parent's name";

  InstallHelperInterface child({kWaitMs, kWaitMs, kWaitMs});
  EXPECT_TRUE(child.LaunchInstallHelper(channel)) << "the helper did not start";
  const std::string auth = WirePacket(
      InstallHelperMessages::Auth(InstallHelperMessages::AuthSignature(time(nullptr)), getpid()));
  const std::string reinit = WirePacket(InstallHelperMessages::Reinit(sent[2]));
  EXPECT_EQ(RunAs(user, [&] { return PlayParent(channel, auth, reinit); }), 0)
      << "the helper did not serve the user's handshake";

  // Refused, the REINIT leaves the helper on the channel the user has
  // closed: it ends.
  const auto deadline = Clock::now() + std::chrono::milliseconds(6 * kWaitMs);
  while (!Started(helper).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<pid_t> left = Started(helper);
  EXPECT_TRUE(left.empty()) << "a helper waits on a channel the user named";
  for (const pid_t pid : left) kill(pid, SIGKILL);
  CommBridgeImpl().removePipes(own);
  ApplicationContext::destroyInstance();

  EXPECT_EQ(testing_support::ReadFile(secret), "root's\n") << "root wrote through the user's link";
  for (const std::string& name : sent)
    for (const char* end : {"_IN", "_OUT"}) {
      EXPECT_FALSE(Present("/tmp/" + name + end)) << "root made a pipe under the user's name";
      unlink(("/tmp/" + name + end).c_str());
    }
}

}  // namespace hostile
