// The user who asked for the elevation holds the parent's end of the
// channel and plays the parent: the elevated installer gets the page's
// messages that open a file or a web address, with the user's own targets.
// Root must open none of them, and say so once for each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/StringUtils.h"
#include "installer/testing/DizLog.h"
#include "messaging/CommunicationBridge.h"
#include "messaging/MessageGateway.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Header = CommunicationBridge::CBPacketHeader;

// Far above what the child takes to start, read seven packets and answer.
constexpr auto kChannelBound = std::chrono::seconds(30);
constexpr size_t kCloseOverrideOffset = 218;  // in the workflow's state block

struct Message {
  const char* name;
  std::string data;
};

std::string Packet(uint32_t id, const std::string& text) {
  const Header header{id, CommunicationBridge::kCBAux, static_cast<uint32_t>(text.size() + 1)};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + text + '\0';
}

std::string ViewMessage(const Message& message) {
  return Packet(MessageGateway::CB_PktID_ViewMessage, std::string("<msg><message>") + message.name +
                                                          "</message><data>" + message.data +
                                                          "</data></msg>");
}

// Whether the Base64 state block `text` has the close button's override set.
bool CloseOverrideSet(const std::string& text) {
  unsigned char* block = nullptr;
  int length = 0;
  if (!StringUtils::DecodeBase64Data(text.c_str(), static_cast<int>(text.size()), &block, length))
    return false;
  const bool set =
      length > static_cast<int>(kCloseOverrideOffset) && block[kCloseOverrideOffset] == 1;
  delete[] block;
  return set;
}

bool WriteAllOf(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (put > 0) at += static_cast<size_t>(put);
  }
  return true;
}

// As the user, on the pipes the user made: sends `messages`, then a page
// message the child may act on, whose answer (the state block with the
// close button's override set) shows that everything before it was read.
// 0 once that answer came; 2 when the child never opened its end, 3 when it
// never answered.
int PlayParent(const std::string& channel, const std::vector<Message>& messages) {
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = Clock::now() + kChannelBound;
  const int readEnd = open(("/tmp/" + channel + "_IN").c_str(), O_RDONLY | O_NONBLOCK);
  int writeEnd = -1;
  while (readEnd >= 0 && writeEnd < 0 && Clock::now() < deadline) {
    writeEnd = open(("/tmp/" + channel + "_OUT").c_str(), O_WRONLY | O_NONBLOCK);
    if (writeEnd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (writeEnd < 0) return 2;
  std::string sent;
  for (const Message& message : messages) sent += ViewMessage(message);
  sent += ViewMessage({"overrideCrossButtonState", "true"});
  if (!WriteAllOf(writeEnd, sent)) return 3;
  std::string received;
  bool answered = false;
  while (!answered && Clock::now() < deadline) {
    pollfd ready{readEnd, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(readEnd, buffer, sizeof buffer);
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
    for (size_t at = 0; !answered && at + sizeof(Header) <= received.size();) {
      Header header{};
      std::copy_n(received.data() + at, sizeof header, reinterpret_cast<char*>(&header));
      const size_t end = at + sizeof header + header.length;
      if (end > received.size()) break;
      if (header.id == MessageGateway::CB_PktID_WorkflowState)
        answered = CloseOverrideSet(received.substr(at + sizeof header, header.length - 1));
      at = end;
    }
  }
  (void)WriteAllOf(writeEnd, Packet(MessageGateway::CB_PktID_Terminate, "done"));
  close(writeEnd);
  close(readEnd);
  return answered ? 0 : 3;
}

// Whether a process runs the program `executable`.
bool Runs(const fs::path& executable) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path() / "exe", ignored) == executable) return true;
  }
  return false;
}

template <typename Done>
bool WaitFor(Done done) {
  for (const auto deadline = Clock::now() + kChannelBound; !done();) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The started installer, killed at the end of the scope if still running.
struct Started {
  ~Started() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    (void)waitpid(pid, &status, 0);
  }
  bool ended() {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return pid <= 0;
    pid = 0;
    return true;
  }
  pid_t pid = 0;
};

}  // namespace

void PlayFakeParentViewMessages(HostileRoot& root) {
  root.InstallMacOSTools();
  const fs::path built = fs::path(QUORVANE_INSTALLER).parent_path().parent_path().parent_path();
  const fs::path bundle = root.Under("Applications/Install.app");
  fs::create_directories(bundle.parent_path());
  fs::copy(built, bundle, fs::copy_options::recursive);
  std::string guid;
  StringUtils::GUIDString(guid);
  const std::string channel = "quorvane-hostile-" + guid;
  ASSERT_EQ(testing_support::RunAs(root.user(),
                                   [&channel] {
                                     for (const char* end : {"_IN", "_OUT"})
                                       if (mkfifo(("/tmp/" + channel + end).c_str(), 0600) != 0)
                                         return 1;
                                     return 0;
                                   }),
            0);
  const std::string target = root.Home() + "/Documents/private.txt";
  const std::vector<Message> messages = {
      {"openFileURL", target},
      {"openurl", "https://attacker.example/openurl"},
      {"openUrlInBrowser", R"({"url":"https://attacker.example/card"})"},
      {"searchMirelInBrowser", R"({"url":"https://attacker.example/s","searchQuery":"q"})"},
      {"learnMoreClicked", R"({"url":"https://attacker.example/more"})"},
  };
  int played = -1;
  {
    // The child trusts the pipes of the user who asked for its elevation.
    const testing_support::ScopedEnv requester("PKEXEC_UID", root.user().uidText().c_str());
    Started child;
    ASSERT_TRUE(KIVOUtils::ChildProcess::Start(
        (bundle / "Contents/MacOS/Install").string(), {"--pipename=" + channel, "--locale=en_US"},
        KIVOUtils::ChildProcess::Output::kDiscard, child.pid));
    played = testing_support::RunAs(
        root.user(), [&channel, &messages] { return PlayParent(channel, messages); });
    EXPECT_TRUE(WaitFor([&child] { return child.ended(); }))
        << "the elevated installer did not end once its parent's end closed";
  }
  for (const char* end : {"_IN", "_OUT"}) unlink(("/tmp/" + channel + end).c_str());
  ASSERT_EQ(played, 0) << "the elevated installer did not read the fake parent's messages";
  // Whatever root started to open has ended before its opens are judged.
  const fs::path tool = fs::canonical(root.Under("usr/bin/open"));
  EXPECT_TRUE(WaitFor([&tool] { return !Runs(tool); })) << "an open tool ran on";
  EXPECT_EQ(testing_support::ReadFile(root.Under("tmp/opened-urls.log")), "")
      << "root opened the fake parent's targets";
  const std::vector<testing_support::DizLine> lines =
      testing_support::ReadDizLog(testing_support::DizLogPath(root.path(), root.user().name));
  for (const Message& message : messages) {
    SCOPED_TRACE(message.name);
    const std::string refusal = std::string("Refusing page message ") + message.name +
                                ": it belongs to the process that shows the page.";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const auto& line) { return line.message == refusal; }),
              1);
  }
}

}  // namespace hostile
