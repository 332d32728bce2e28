// The install helper "Oravo Installer": started with "--pipename=<name>", it
// opens the named-pipe channel of that name as the helper's side, sends
// SYNC, checks the AUTH it gets (the token of this or the previous UTC
// minute, the pid of a running process) and answers AUTH_RESP with whether
// it runs as root and whether its own signature verifies as the maker's. A
// wrong AUTH gets no answer: the channel is closed. REINIT moves it to the
// named channel, where it starts over; the other side closing the channel
// ends it. Every channel it listens on ("LISTEN") and every message it gets
// is appended to "<root>/tmp/install-helper.log" as
// "<pid> <channel> <msgId> <accepted|refused>", for the tests to read.
// A channel is named only in the GUID form the installer makes: a name from
// the command line or a REINIT becomes a file name in /tmp and a line of the
// journal, which root writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/InstallHelperMessages.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/MakerRootCertificate.h"

namespace {

// How long the helper waits for the other side on each channel.
constexpr unsigned int kConnectWaitMs = 60000;
constexpr auto kPoll = std::chrono::milliseconds(10);

// A message id as the journal shows it: the sender's text only when it is
// one word of letters, digits and '_', else "-", so that no sender adds
// lines or fields of their own.
std::string JournalledId(const std::string& messageId) {
  const bool word =
      !messageId.empty() && std::all_of(messageId.begin(), messageId.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      });
  return word ? messageId : "-";
}

// One line, in one append; the shared temporary folder's journal is written
// only when it is a lone regular file of root's (or this process's user's),
// never through a link. Losing a line never stops the helper.
void Journal(const std::string& channel, const std::string& messageId, bool accepted) {
  const std::string line = std::to_string(getpid()) + ' ' + channel + ' ' +
                           JournalledId(messageId) + ' ' + (accepted ? "accepted" : "refused") +
                           '\n';
  std::string error;
  (void)KIVOUtils::AppendToFile(KIVOUtils::RootPath::Map("/tmp/install-helper.log"), line, 0644,
                                error);
}

// The executable this process runs, checked through its own descriptor.
bool Genuine() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (length <= 0 || fd < 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  path[length] = '\0';
  const bool valid = platform::CodeSignature::VerifyDescriptor(
                         fd, platform::CodeSignature::SignaturePath(path), kMakerRootCertificate)
                         .valid();
  close(fd);
  return valid;
}

bool AuthValid(const std::string& text) {
  std::string token, pidText;
  if (InstallHelperMessages::MessageId(text) != "AUTH" ||
      !InstallHelperMessages::Field(text, "token", token) ||
      !InstallHelperMessages::Field(text, "pid", pidText))
    return false;
  const std::time_t now = std::time(nullptr);
  if (token != InstallHelperMessages::AuthSignature(now) &&
      token != InstallHelperMessages::AuthSignature(now - 60))
    return false;
  char* end = nullptr;
  const long pid = std::strtol(pidText.c_str(), &end, 10);
  return end != pidText.c_str() && *end == '\0' && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

// The next packet's text; false once the channel is closed.
bool Next(CommBridgeImpl& bridge, std::string& text) {
  for (;;) {
    CommunicationBridge::CBPacket packet;
    const int result = bridge.CBReadPacket(packet);
    if (result < 0) return false;
    if (result == 0 && packet.id != CommunicationBridge::kCBErrorPacketId) {
      text = packet.data;
      return true;
    }
    if (result == 0) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool Send(CommBridgeImpl& bridge, const std::string& text) {
  CommunicationBridge::CBPacket packet;
  packet.id = InstallHelperMessages::kPacketId;
  packet.aux = 0xFFFF;
  packet.data = text;
  return bridge.CBWritePacket(packet) == 0;
}

// Serves one channel: the name of the next one after a REINIT, "" when done.
std::string Serve(const std::string& channel) {
  Journal(channel, "LISTEN", true);
  CommBridgeImpl bridge;
  if (bridge.initCommBridge(CommunicationBridge::PipeContext(3), channel, true, kConnectWaitMs,
                            nullptr, nullptr) != 0 ||
      !Send(bridge, InstallHelperMessages::Sync()))
    return "";
  std::string text;
  if (!Next(bridge, text)) return "";
  const bool valid = AuthValid(text);
  Journal(channel, InstallHelperMessages::MessageId(text), valid);
  if (!valid) {
    (void)bridge.closeBridge();
    return "";
  }
  if (!Send(bridge, InstallHelperMessages::AuthResponse(geteuid() == 0, Genuine()))) return "";
  while (Next(bridge, text)) {
    std::string next;
    const bool reinit = InstallHelperMessages::MessageId(text) == "REINIT" &&
                        InstallHelperMessages::Field(text, "pipeName", next) &&
                        StringUtils::IsGUIDString(next);
    Journal(channel, InstallHelperMessages::MessageId(text), reinit);
    if (reinit) return next;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Root makes nothing that group or others may write, whatever umask it was
  // started with.
  if (geteuid() == 0) umask(022);
  const std::string prefix = "--pipename=";
  std::string channel;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.compare(0, prefix.size(), prefix) == 0) channel = argument.substr(prefix.size());
  }
  if (channel.empty()) {
    std::fprintf(stderr, "usage: %s --pipename=<channel>\n", argv[0]);
    return 2;
  }
  if (!StringUtils::IsGUIDString(channel)) {
    std::fprintf(stderr, "%s: refusing the channel name: it is not a GUID\n", argv[0]);
    return 2;
  }
  // Started in the background: hold none of the starter's output streams.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  while (!channel.empty()) channel = Serve(channel);
  return 0;
}
