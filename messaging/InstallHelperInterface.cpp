#include "messaging/InstallHelperInterface.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/InstallHelperMessages.h"
#include "platform/authorization/ProcessSpawn.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/posix/PrivateFolder.h"

using KIVOUtils::FileUtils;

namespace {

constexpr char kComponent[] = "InstallHelperInterface";
constexpr char kHelperFolder[] = "ElevationManager";
constexpr char kHelperName[] = "Oravo Installer";
constexpr auto kReadPoll = std::chrono::milliseconds(10);

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

bool Exists(const std::string& path) {
  bool folder = false;
  return !path.empty() && FileUtils::PathExists(path, folder);
}

std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  return environment;
}

// Whether `name` may name a helper's channel: only the GUID form the
// installer makes. The helper runs as root, makes pipes under the name in
// /tmp and journals it; anything else is refused here, logged once, and
// never reaches it. The name itself is not logged: its text is the sender's.
bool AcceptedChannel(const std::string& name) {
  if (StringUtils::IsGUIDString(name)) return true;
  Log(kivo::ERROR, "%s", "Refusing the install helper channel name: it is not a GUID.");
  return false;
}

// The started helper has ended (and is reaped).
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

InstallHelperInterface::InstallHelperInterface() : InstallHelperInterface(Timeouts{}) {}

InstallHelperInterface::InstallHelperInterface(const Timeouts& timeouts)
    : timeouts_(timeouts), bridge_(std::make_unique<CommBridgeImpl>()) {}

InstallHelperInterface::~InstallHelperInterface() { (void)bridge_->closeBridge(); }

std::string InstallHelperInterface::BesideInstallerPath() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE_PARENT, path)) return "";
  FileUtils::AppendPath(path, "..");
  FileUtils::AppendPath(path, kHelperFolder);
  FileUtils::AppendPath(path, kHelperName);
  return path;
}

std::string InstallHelperInterface::SharedPath() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, path)) return "";
  FileUtils::AppendPath(path, kHelperFolder);
  FileUtils::AppendPath(path, kHelperName);
  return path;
}

bool InstallHelperInterface::startHelper(const std::string& path, const std::string& channel,
                                         pid_t& pid) {
  // The helper runs as root: only the maker's, and the very file checked. It
  // checks its own signature beside its own path, so a private copy, where
  // another user could change the file, lies in a folder with its signature,
  // kept while this object lives.
  std::string temporary;
  (void)FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, temporary);
  helperCopy_ = platform::PrivateFolder(temporary);
  platform::VerifiedFile file;
  if (!KIVOUtils::CryptUtils::OpenSignedByOravo(path, helperCopy_, file)) {
    Log(kivo::WARN, "Install Helper at path '%s' is not signed by Oravo", path.c_str());
    return false;
  }
  int error = 0;
  if (!platform::ProcessSpawn::StartOpened(file.fd(), {path, "--pipename=" + channel},
                                           OwnEnvironment(), pid, error)) {
    Log(kivo::WARN, "Failed to start %s, errno = %d", path.c_str(), error);
    return false;
  }
  return true;
}

bool InstallHelperInterface::LaunchInstallHelper(const std::string& pipeName) {
  if (!AcceptedChannel(pipeName)) return false;
  std::string path = BesideInstallerPath();
  if (!Exists(path)) path = SharedPath();
  if (!Exists(path)) {
    Log(kivo::WARN, "Install Helper does not exists at path '%s'", path.c_str());
    return false;
  }
  Log(kivo::INFO, "Install Helper Path is %s", path.c_str());
  std::string channel;
  pid_t pid = -1;
  // The channel is ours to name, so ours to make: nobody can plant pipes of
  // their own under it before the helper opens them.
  if (!StringUtils::GUIDString(channel) || !bridge_->createPipes(channel)) {
    Log(kivo::WARN, "%s", "Failed to execute the Install Helper process!");
    return false;
  }
  Log(kivo::INFO, "Install helper channel %s is made.", channel.c_str());
  if (!startHelper(path, channel, pid)) {
    Log(kivo::WARN, "%s", "Failed to execute the Install Helper process!");
    bridge_->removePipes(channel);
    return false;
  }
  bool exited = false;
  const bool authenticated = Handshake(channel, [&] { return exited = exited || Exited(pid); });
  if (!exited) platform::ProcessSpawn::ReapInBackground(pid);
  if (!authenticated) {
    Log(kivo::WARN, "%s", "Handshake with TXPHelper failed");
    bridge_->removePipes(channel);
    return false;
  }
  status_ = 1;
  (void)SendReinitCommand(pipeName);
  (void)bridge_->closeBridge();
  authenticated_ = false;
  bridge_->removePipes(channel);
  return true;
}

int InstallHelperInterface::openBridge(const std::string& pipeName, const HelperGone& gone) {
  authenticated_ = false;
  // One waiting open keeps this side's read end open from the first try to
  // the last: a helper that connects while a try waits is never left writing
  // its SYNC to a closed end.
  bridge_->stopWaitingWhen(gone);
  const int result = bridge_->initCommBridge(CommunicationBridge::PipeContext(1), pipeName, true,
                                             timeouts_.connectMs, nullptr, nullptr);
  bridge_->stopWaitingWhen({});
  return result;
}

bool InstallHelperInterface::Handshake(const std::string& pipeName, const HelperGone& gone) {
  if (openBridge(pipeName, gone) != 0) {
    Log(kivo::WARN, "%s", "Problem initializing Communication Channel.");
    return false;
  }
  std::string text;
  const char* failure = nullptr;
  if (!ReadPacket(text, timeouts_.syncMs))
    failure = "Did not receive SYNC pkt.";
  else if (!ValidateSync(text))
    failure = "Validation of SYNC pkt failed!";
  else if (!SendAuth())
    failure = "Could not send AUTH pkt.";
  else if (!ReadPacket(text, timeouts_.authResponseMs))
    failure = "Did not receive AUTH_RESP pkt";
  else if (!ValidateAuthResponse(text))
    failure = "Validation of AUTH_RESP pkt failed";
  authenticated_ = failure == nullptr;
  if (authenticated_) return true;
  Log(kivo::WARN, "%s", failure);
  (void)bridge_->closeBridge();
  return false;
}

bool InstallHelperInterface::SendReinitCommand(const std::string& pipeName) {
  // The helper is sent only to pipes made by whoever named the channel (or
  // made here now), never to ones somebody else planted under the name.
  if (pipeName.empty() || !authenticated_ || !AcceptedChannel(pipeName) ||
      !bridge_->createPipes(pipeName))
    return false;
  CommunicationBridge::CBPacket packet;
  packet.id = InstallHelperMessages::kPacketId;
  packet.aux = 0xFFFF;
  packet.data = InstallHelperMessages::Reinit(pipeName);
  packet.dataLength = static_cast<uint32_t>(packet.data.size() + 1);
  return bridge_->CBWritePacket(packet) == 0;
}

bool InstallHelperInterface::ReadPacket(std::string& text, unsigned int timeoutMs) {
  const unsigned int attempts = timeoutMs / 10;
  for (unsigned int i = 0; i < attempts; ++i) {
    CommunicationBridge::CBPacket packet;
    const int result = bridge_->CBReadPacket(packet);
    if (result == 0) {
      text = packet.data;
      return true;
    }
    if (result < 0) {
      Log(kivo::WARN, "ReadPacket returned error : %d", result);
      break;
    }
    std::this_thread::sleep_for(kReadPoll);
  }
  Log(kivo::WARN, "%s", "time out in reading from pipe");
  return false;
}

bool InstallHelperInterface::ValidateSync(const std::string& text) {
  return InstallHelperMessages::MessageId(text) == "SYNC";
}

bool InstallHelperInterface::ValidateAuthResponse(const std::string& text) {
  if (InstallHelperMessages::MessageId(text) != "AUTH_RESP") return false;
  std::string elevated, genuine;
  if (!InstallHelperMessages::Field(text, "eStatus", elevated)) return false;
  if (elevated == "false") {
    Log(kivo::WARN, "%s", "Install Helper is not elevated");
    return false;
  }
  if (!InstallHelperMessages::Field(text, "signStatus", genuine)) return false;
  if (genuine == "false") {
    Log(kivo::WARN, "%s", "Install Helper is not genuine");
    return false;
  }
  return true;
}

bool InstallHelperInterface::SendAuth() {
  const std::string token = BuildAuthSignature();
  Log(kivo::INFO, "QVM: MD5 getSignatureStringOfData = %s", token.c_str());
  CommunicationBridge::CBPacket packet;
  packet.id = InstallHelperMessages::kPacketId;
  packet.aux = 0xFFFF;
  packet.data = BuildAuthMessage(token, static_cast<long>(getpid()));
  packet.dataLength = static_cast<uint32_t>(packet.data.size() + 1);
  const int result = bridge_->CBWritePacket(packet);
  if (result < 0) {
    Log(kivo::ERROR, "QVM: error sending AUTH CBPacket : %d", result);
    return false;
  }
  return true;
}

std::string InstallHelperInterface::BuildAuthSignature() {
  return InstallHelperMessages::AuthSignature(std::time(nullptr));
}

std::string InstallHelperInterface::BuildAuthMessage(const std::string& token, long pid) {
  return InstallHelperMessages::Auth(token, pid);
}
