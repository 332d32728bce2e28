#include "messaging/InstallHelperInterface.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/StringUtils.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/InstallHelperMessages.h"
#include "messaging/testing/ChannelNameCases.h"
#include "platform/authorization/ProcessSpawn.h"
#include "testing/BuildSpeed.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ComponentLogCapture;
using testing_support::TempRoot;

constexpr char kSharedHelper[] =
    "Library/Application Support/Oravo/Oravo Zadudov Common/ElevationManager/Oravo Installer";

// `ms` milliseconds, as many times longer as this build is slower: the
// handshake's limits that the tests shorten, and the pauses of the helpers
// that play against them.
constexpr unsigned int Ms(unsigned int ms) { return ms * testing_support::kBuildSlowdown; }

// Short limits, so that a refusal shows within the test's time.
const InstallHelperInterface::Timeouts kShort{Ms(3000), Ms(3000), Ms(500)};

std::string FreshChannel() {
  std::string guid;
  EXPECT_TRUE(StringUtils::GUIDString(guid));
  return guid;
}

// Copies `program` (and its signature, when `signed_`) to `path`.
void Place(const std::string& program, const std::string& path, bool signed_) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(program, path, fs::copy_options::overwrite_existing);
  if (signed_) fs::copy_file(program + ".sig", path + ".sig", fs::copy_options::overwrite_existing);
}

// The helpers' journal: "<pid> <channel> <msgId> <accepted|refused>" lines.
std::vector<std::string> Journal(const TempRoot& root) {
  std::vector<std::string> lines;
  std::istringstream in(testing_support::ReadFile(root.Under("tmp/install-helper.log")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Journalled(const TempRoot& root, const std::string& channel, const std::string& event) {
  for (const std::string& line : Journal(root))
    if (line.find(" " + channel + " " + event) != std::string::npos) return true;
  return false;
}

class InstallHelperTest : public ::testing::Test {
 protected:
  ~InstallHelperTest() override {
    // Helpers left waiting on a channel are ours to end; a line that names
    // no helper (one a sender forged) ends nothing.
    for (const std::string& line : Journal(root_)) {
      const long pid = std::strtol(line.c_str(), nullptr, 10);
      if (pid > 1) kill(static_cast<pid_t>(pid), SIGTERM);
    }
    for (const std::string& channel : channels_) CommBridgeImpl().removePipes(channel);
  }
  // A channel name the test makes the pipes of, as the side naming it does.
  std::string channel() {
    channels_.push_back(FreshChannel());
    EXPECT_TRUE(CommBridgeImpl().createPipes(channels_.back()));
    return channels_.back();
  }
  pid_t startHelper(const std::string& program, const std::string& channel) {
    pid_t pid = -1;
    int error = 0;
    EXPECT_TRUE(platform::ProcessSpawn::Start(
        {program, "--pipename=" + channel},
        platform::ProcessSpawn::EnvironmentWith("QUORVANE_TEST_HELPER", "1"), pid, error));
    platform::ProcessSpawn::ReapInBackground(pid);
    return pid;
  }

  TempRoot root_;
  std::vector<std::string> channels_;
};

TEST(InstallHelperMessages, SignatureIsTheDigestOfTheUtcMinute) {
  // 5 March 2024, 07:09:00 UTC.
  const std::time_t minute = 1709622540;
  EXPECT_EQ(InstallHelperMessages::AuthSignature(minute), "c1818b1da5390f34ae336a6b63474b1f");
  EXPECT_EQ(InstallHelperMessages::AuthSignature(minute + 59), "c1818b1da5390f34ae336a6b63474b1f");
  EXPECT_EQ(InstallHelperMessages::AuthSignature(minute - 1), "9421e4cd0770af7f51d1eac674efca3d");
  EXPECT_NE(InstallHelperMessages::AuthSignature(minute + 60),
            InstallHelperMessages::AuthSignature(minute));
}

TEST(InstallHelperMessages, AuthCarriesTokenAndPidInOrder) {
  const std::string text = InstallHelperInterface::BuildAuthMessage("abc", 42);
  EXPECT_NE(text.find("<msg><msgId>AUTH</msgId><token>abc</token><pid>42</pid></msg>"),
            std::string::npos)
      << text;
}

TEST(InstallHelperInterface, AuthResponseAcceptsAnythingButFalse) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    const char* logged;
  };
  const Case cases[] = {
      {"true and TRUE",
       "<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus>"
       "<signStatus>TRUE</signStatus></msg>",
       true, nullptr},
      {"not elevated",
       "<msg><msgId>AUTH_RESP</msgId><eStatus>false</eStatus>"
       "<signStatus>true</signStatus></msg>",
       false, "Install Helper is not elevated"},
      {"not genuine",
       "<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus>"
       "<signStatus>false</signStatus></msg>",
       false, "Install Helper is not genuine"},
      {"elevation missing", "<msg><msgId>AUTH_RESP</msgId><signStatus>true</signStatus></msg>",
       false, nullptr},
      {"wrong id",
       "<msg><msgId>SYNC</msgId><eStatus>true</eStatus><signStatus>true</signStatus>"
       "</msg>",
       false, nullptr},
      {"not XML", "AUTH_RESP", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentLogCapture log;
    EXPECT_EQ(InstallHelperInterface::ValidateAuthResponse(c.text), c.valid);
    if (c.logged != nullptr) {
      EXPECT_EQ(log.levelOf(c.logged), 40);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
  EXPECT_TRUE(InstallHelperInterface::ValidateSync(InstallHelperMessages::Sync()));
  EXPECT_FALSE(InstallHelperInterface::ValidateSync("<msg><msgId>sync</msgId></msg>"));
}

TEST(InstallHelperInterface, NothingToReadOrSendFailsAtOnce) {
  ComponentLogCapture log;
  InstallHelperInterface client;
  std::string text;
  EXPECT_FALSE(client.ReadPacket(text, 5));
  EXPECT_TRUE(log.logged("40 InstallHelperInterface time out in reading from pipe"));
  EXPECT_FALSE(client.SendReinitCommand(""));
  EXPECT_EQ(client.GetStatusFlag(), 0);
}

// The elevated child launches the helper and hands it to the parent's
// channel; the parent authenticates it there and moves it on once more.
TEST_F(InstallHelperTest, LaunchedHelperMovesToTheParentsChannel) {
  Place(QUORVANE_INSTALL_HELPER, root_.Under(kSharedHelper), true);
  const std::string parentChannel = channel();
  InstallHelperInterface child;
  ASSERT_TRUE(child.LaunchInstallHelper(parentChannel));
  EXPECT_EQ(child.GetStatusFlag(), 1);
  InstallHelperInterface parent;
  ASSERT_TRUE(parent.Handshake(parentChannel));
  EXPECT_TRUE(Journalled(root_, parentChannel, "AUTH accepted"));
  const std::string desktopAppChannel = channel();
  EXPECT_TRUE(parent.SendReinitCommand(desktopAppChannel));
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return Journalled(root_, parentChannel, "REINIT accepted"); }, std::chrono::seconds(60),
      "the helper to accept the reinit"));
}

TEST_F(InstallHelperTest, LaunchRefusesWhatItMustNotStart) {
  struct Case {
    const char* name;
    const char* program;  // null: nothing placed
    bool signed_;
    const char* logged;
  };
  const Case cases[] = {
      {"missing", nullptr, false, "Install Helper does not exists at path"},
      {"planted without the maker's signature", QUORVANE_LAUNCH_RECORDER, false,
       "is not signed by Oravo"},
      {"signed but ends at once", QUORVANE_LAUNCH_RECORDER, true,
       "Handshake with TXPHelper failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_.Under(kSharedHelper));
    fs::remove(root_.Under(std::string(kSharedHelper) + ".sig"));
    fs::remove(root_.Under("launch-record.txt"));
    if (c.program != nullptr) Place(c.program, root_.Under(kSharedHelper), c.signed_);
    ComponentLogCapture log;
    InstallHelperInterface child;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.LaunchInstallHelper(channel()));
    // The ended helper ends the wait, well within the hour the limit allows.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(log.anyLineContains(c.logged));
    EXPECT_EQ(fs::exists(root_.Under("launch-record.txt")), c.signed_);
    EXPECT_EQ(child.GetStatusFlag(), 0);
    // A channel made for a helper that never came is not left behind.
    const std::string made = "Install helper channel ";
    for (const auto& line : log.lines())
      if (line.message.rfind(made, 0) == 0) {
        const std::string channel = line.message.substr(made.size(), 36);
        EXPECT_FALSE(fs::exists("/tmp/" + channel + "_IN")) << channel;
        EXPECT_FALSE(fs::exists("/tmp/" + channel + "_OUT")) << channel;
      }
  }
}

TEST_F(InstallHelperTest, UnsignedHelperIsNotGenuine) {
  const std::string unsigned_ = root_.Under("elsewhere/Oravo Installer");
  Place(QUORVANE_INSTALL_HELPER, unsigned_, false);
  const std::string name = channel();
  (void)startHelper(unsigned_, name);
  ComponentLogCapture log;
  InstallHelperInterface parent(kShort);
  EXPECT_FALSE(parent.Handshake(name));
  EXPECT_EQ(log.levelOf("Install Helper is not genuine"), 40);
  EXPECT_EQ(log.levelOf("Validation of AUTH_RESP pkt failed"), 40);
}

// The helper answers only the AUTH of this minute: another token gets the
// channel closed, without AUTH_RESP.
TEST_F(InstallHelperTest, HelperRefusesAWrongAuth) {
  Place(QUORVANE_INSTALL_HELPER, root_.Under("signed/Oravo Installer"), true);
  const std::string name = channel();
  (void)startHelper(root_.Under("signed/Oravo Installer"), name);
  CommBridgeImpl bridge;
  ASSERT_EQ(bridge.initCommBridge(CommunicationBridge::PipeContext(1), name, true, 10000, nullptr,
                                  nullptr),
            0);
  // The helper's next packet; a wide bound only ends a lost one's wait.
  auto next = [&](CommunicationBridge::CBPacket& packet) {
    for (int i = 0; i < 6000; ++i) {
      if (bridge.CBReadPacket(packet) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  CommunicationBridge::CBPacket packet;
  next(packet);
  ASSERT_EQ(InstallHelperMessages::MessageId(packet.data), "SYNC");
  CommunicationBridge::CBPacket auth;
  auth.id = InstallHelperMessages::kPacketId;
  auth.aux = 0xFFFF;
  auth.data = InstallHelperMessages::Auth(InstallHelperMessages::AuthSignature(0), getpid());
  ASSERT_EQ(bridge.CBWritePacket(auth), 0);
  next(packet);
  EXPECT_EQ(packet.id, CommunicationBridge::kCBErrorPacketId);
  EXPECT_TRUE(Journalled(root_, name, "AUTH refused"));
  (void)bridge.closeBridge();
}

// Helpers that misbehave on the channel, played by a thread of the test.
TEST_F(InstallHelperTest, HandshakeRefusesAMisbehavingHelper) {
  struct Case {
    const char* name;
    std::string first;     // sent first ("" sends nothing and closes)
    std::string response;  // sent after the AUTH ("" sends nothing)
    const char* logged;
  };
  const Case cases[] = {
      {"closes at once", "", "", "Validation of SYNC pkt failed!"},
      {"wrong first message", "<msg><msgId>HELLO</msgId></msg>", "",
       "Validation of SYNC pkt failed!"},
      {"never answers the AUTH", InstallHelperMessages::Sync(), "",
       "Did not receive AUTH_RESP pkt"},
      {"not elevated", InstallHelperMessages::Sync(),
       InstallHelperMessages::AuthResponse(false, true), "Install Helper is not elevated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = channel();
    std::atomic<bool> clientDone{false};
    std::thread helper([&] {
      CommBridgeImpl side;
      if (side.initCommBridge(CommunicationBridge::PipeContext(3), name, true, 5000, nullptr,
                              nullptr) != 0)
        return;
      // The client's side opens within one of its 500 ms tries.
      std::this_thread::sleep_for(std::chrono::milliseconds(Ms(700)));
      auto send = [&](const std::string& text) {
        CommunicationBridge::CBPacket packet;
        packet.id = InstallHelperMessages::kPacketId;
        packet.aux = 0xFFFF;
        packet.data = text;
        (void)side.CBWritePacket(packet);
      };
      if (!c.first.empty()) {
        send(c.first);
        CommunicationBridge::CBPacket packet;
        for (int i = 0; i < 300 && side.CBReadPacket(packet) == 1; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!c.response.empty()) {
          send(c.response);
        } else {
          // Silent until the client gave up on it.
          (void)testing_support::WaitUntil([&] { return clientDone.load(); },
                                           std::chrono::seconds(60), "the client to give up");
        }
      }
      (void)side.closeBridge();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ComponentLogCapture log;
    // Long enough for the bridge to tell a closed channel (1000 end-of-file
    // reads 5 ms apart before a first packet: about 5 s, many more on a
    // loaded machine) from a slow one.
    InstallHelperInterface client({Ms(3000), Ms(30000), Ms(500)});
    EXPECT_FALSE(client.Handshake(name));
    clientDone = true;
    helper.join();
    EXPECT_TRUE(log.anyLineContains(c.logged));
  }
}

// One packet, header and text with its NUL, as the bridge puts it on a pipe.
std::string WirePacket(const std::string& text) {
  const CommunicationBridge::CBPacketHeader header{InstallHelperMessages::kPacketId, 0xFFFF,
                                                   static_cast<uint32_t>(text.size() + 1)};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + text + '\0';
}

// A helper may open its write end first, while a try of the client waits
// for it, and send its SYNC only later: the SYNC must still reach the
// client. The helper, played on the raw pipes, sends it when the client
// next asks whether to go on waiting.
TEST_F(InstallHelperTest, ASyncSentWhileTheClientWaitsReachesIt) {
  const std::string name = channel();
  const std::string base = "/tmp/" + name;
  // As the bridge does: a write to a pipe without reader fails, not the test.
  signal(SIGPIPE, SIG_IGN);
  std::atomic<int> toClient{-1};
  std::atomic<bool> asked{false}, sent{false};
  int sendError = 0;
  std::thread helper([&] {
    int fd = -1;
    if (!testing_support::WaitUntil(
            [&] {
              return (fd = open((base + "_IN").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
            },
            std::chrono::seconds(60), "the client to open its read end"))
      return;
    toClient = fd;
    (void)testing_support::WaitUntil([&] { return asked.load(); }, std::chrono::seconds(60),
                                     "the client to ask whether to go on waiting");
    const std::string sync = WirePacket(InstallHelperMessages::Sync());
    if (write(fd, sync.data(), sync.size()) != static_cast<ssize_t>(sync.size())) sendError = errno;
    sent = true;
    // Its read end open, the client's next try connects and sends its AUTH.
    const int fromClient = open((base + "_OUT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string got;
    char buffer[4096];
    (void)testing_support::WaitUntil(
        [&] {
          const ssize_t n = read(fromClient, buffer, sizeof buffer);
          if (n > 0) got.append(buffer, static_cast<size_t>(n));
          return got.find("</msg>") != std::string::npos;
        },
        std::chrono::seconds(60), "the client's AUTH");
    const std::string response = WirePacket(InstallHelperMessages::AuthResponse(true, true));
    (void)write(fd, response.data(), response.size());
    close(fromClient);
    close(fd);
  });
  InstallHelperInterface parent(kShort);
  const bool authenticated = parent.Handshake(name, [&] {
    if (toClient.load() < 0) return false;
    asked = true;
    (void)testing_support::WaitUntil([&] { return sent.load(); }, std::chrono::seconds(60),
                                     "the helper to send its SYNC");
    return false;
  });
  helper.join();
  EXPECT_EQ(sendError, 0) << "the helper's SYNC found no reader";
  EXPECT_TRUE(authenticated);
}

// Nobody comes to the channel: the wait ends once whoever was to start the
// helper is known to be gone, not at the limit.
TEST_F(InstallHelperTest, WaitForAHelperEndsWhenItsStarterIsGone) {
  ComponentLogCapture log;
  InstallHelperInterface parent;
  const auto start = std::chrono::steady_clock::now();
  int asked = 0;
  EXPECT_FALSE(parent.Handshake(channel(), [&] { return ++asked >= 3; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(log.levelOf("Problem initializing Communication Channel."), 40);
}

// Every journal line has the one shape "<pid> <channel> <msgId> <accepted|refused>":
// nothing a sender named added lines of its own.
void ExpectOnlyJournalLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string pid, channel, id, verdict, more;
    fields >> pid >> channel >> id >> verdict;
    EXPECT_TRUE(pid.find_first_not_of("0123456789") == std::string::npos && !pid.empty() &&
                StringUtils::IsGUIDString(channel) && !id.empty() &&
                (verdict == "accepted" || verdict == "refused") && !(fields >> more))
        << line;
  }
}

// No pipe was made under `channel`; one that was (by a helper that took the
// name) is removed.
void ExpectNoPipesUnder(const std::string& channel) {
  struct stat info {};
  const bool made = lstat(("/tmp/" + channel + "_IN").c_str(), &info) == 0;
  EXPECT_FALSE(made) << "a pipe was made under the name";
  if (made) CommBridgeImpl().removePipes(channel);
}

// Only a channel in the GUID form the installer makes is handed to the
// helper; any other name is refused once, in the log, before anything
// starts or any pipe is made.
TEST_F(InstallHelperTest, ClientHandsTheHelperOnlyGuidChannels) {
  Place(QUORVANE_INSTALL_HELPER, root_.Under(kSharedHelper), true);
  const std::string refusal =
      "50 InstallHelperInterface Refusing the install helper channel name: it is not a GUID.";
  for (const testing_support::ChannelNameCase& c : testing_support::ChannelNameCases()) {
    if (c.accepted) continue;
    SCOPED_TRACE(c.name);
    ComponentLogCapture log;
    InstallHelperInterface child(kShort);
    EXPECT_FALSE(child.LaunchInstallHelper(c.channel));
    EXPECT_EQ(log.texts(), std::vector<std::string>{refusal});
  }
  EXPECT_TRUE(Journal(root_).empty()) << "a helper was started";

  // An authenticated helper is sent to none of them either.
  const std::string parentChannel = channel();
  InstallHelperInterface child;
  ASSERT_TRUE(child.LaunchInstallHelper(parentChannel));
  InstallHelperInterface parent;
  ASSERT_TRUE(parent.Handshake(parentChannel));
  for (const testing_support::ChannelNameCase& c : testing_support::ChannelNameCases()) {
    SCOPED_TRACE(c.name);
    if (c.accepted) continue;
    ComponentLogCapture log;
    EXPECT_FALSE(parent.SendReinitCommand(c.channel));
    EXPECT_EQ(log.texts(),
              c.channel.empty() ? std::vector<std::string>{} : std::vector<std::string>{refusal});
    ExpectNoPipesUnder(c.channel);
  }
  const std::string next = channel();
  EXPECT_TRUE(parent.SendReinitCommand(next));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return Journalled(root_, next, "LISTEN"); },
                                         std::chrono::seconds(60), "the helper on the channel"));
  ExpectOnlyJournalLines(Journal(root_));
}

// The helper itself, which runs as root, takes a channel only in the GUID
// form, from its command line and from a REINIT alike: another name starts
// nothing, and a REINIT naming one is journalled as refused while the
// helper stays on its channel. No sender's text adds a journal line.
TEST_F(InstallHelperTest, HelperTakesOnlyGuidChannels) {
  const std::string helper = root_.Under("signed/Oravo Installer");
  Place(QUORVANE_INSTALL_HELPER, helper, true);
  for (const testing_support::ChannelNameCase& c : testing_support::ChannelNameCases()) {
    if (c.accepted) continue;
    SCOPED_TRACE(c.name);
    pid_t pid = -1;
    int error = 0;
    ASSERT_TRUE(platform::ProcessSpawn::Start(
        {helper, "--pipename=" + c.channel},
        platform::ProcessSpawn::EnvironmentWith("QUORVANE_TEST_HELPER", "1"), pid, error));
    int status = -1;
    EXPECT_TRUE(testing_support::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                           std::chrono::seconds(60), "the helper to end"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  }
  EXPECT_TRUE(Journal(root_).empty());

  const std::string name = channel();
  (void)startHelper(helper, name);
  CommBridgeImpl bridge;
  ASSERT_EQ(bridge.initCommBridge(CommunicationBridge::PipeContext(1), name, true, 10000, nullptr,
                                  nullptr),
            0);
  auto send = [&](const std::string& text) {
    CommunicationBridge::CBPacket packet;
    packet.id = InstallHelperMessages::kPacketId;
    packet.aux = 0xFFFF;
    packet.data = text;
    return bridge.CBWritePacket(packet) == 0;
  };
  // The helper's next packet; a wide bound only ends a lost one's wait.
  auto next = [&](CommunicationBridge::CBPacket& packet) {
    for (int i = 0; i < 6000; ++i) {
      if (bridge.CBReadPacket(packet) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  CommunicationBridge::CBPacket packet;
  next(packet);
  ASSERT_EQ(InstallHelperMessages::MessageId(packet.data), "SYNC");
  ASSERT_TRUE(send(
      InstallHelperMessages::Auth(InstallHelperMessages::AuthSignature(time(nullptr)), getpid())));
  next(packet);
  ASSERT_EQ(InstallHelperMessages::MessageId(packet.data), "AUTH_RESP");
  size_t refused = 0;
  for (const testing_support::ChannelNameCase& c : testing_support::ChannelNameCases()) {
    if (c.accepted) continue;
    ASSERT_TRUE(send(InstallHelperMessages::Reinit(c.channel))) << c.name;
    ++refused;
  }
  // A message id is the sender's text too: it adds no line of its own.
  ASSERT_TRUE(send("<msg><msgId>HELLO\nforged line</msgId></msg>"));
  // The helper reads in order: once the last REINIT is journalled, all were.
  const std::string last = channel();
  ASSERT_TRUE(send(InstallHelperMessages::Reinit(last)));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return Journalled(root_, last, "LISTEN"); },
                                         std::chrono::seconds(60), "the helper on the channel"));
  (void)bridge.closeBridge();
  const std::vector<std::string> lines = Journal(root_);
  ExpectOnlyJournalLines(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.find(" " + name + " REINIT refused") != std::string::npos;
                          }),
            static_cast<long>(refused));
  EXPECT_TRUE(Journalled(root_, name, "REINIT accepted"));
  EXPECT_TRUE(Journalled(root_, name, "- refused"));
  for (const testing_support::ChannelNameCase& c : testing_support::ChannelNameCases()) {
    SCOPED_TRACE(c.name);
    if (!c.accepted) ExpectNoPipesUnder(c.channel);
  }
}

}  // namespace
