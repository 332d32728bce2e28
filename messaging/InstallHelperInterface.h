#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/posix/PrivateFolder.h"

class CommBridgeImpl;

// The client of the privileged install helper "Oravo Installer": starts it,
// authenticates it over the named-pipe bridge (SYNC, AUTH, AUTH_RESP) and
// moves it to another channel (REINIT), so that another process can take it
// over. One lives in the workflow manager; every call runs on the workflow
// thread.
class InstallHelperInterface {
 public:
  // How long each handshake step waits for the helper.
  struct Timeouts {
    unsigned int connectMs = 3600000;      // the helper opens its end of the channel
    unsigned int syncMs = 3600000;         // its SYNC
    unsigned int authResponseMs = 600000;  // its AUTH_RESP
  };
  // Asked between connection tries: true ends the wait for the helper at
  // once (its process ended, or whoever was to start it is gone).
  using HelperGone = std::function<bool()>;

  InstallHelperInterface();
  explicit InstallHelperInterface(const Timeouts& timeouts);
  ~InstallHelperInterface();
  InstallHelperInterface(const InstallHelperInterface&) = delete;
  InstallHelperInterface& operator=(const InstallHelperInterface&) = delete;

  // Starts the helper found beside the installer's bundle ("../ElevationManager/
  // Oravo Installer"), else in the shared desktop-common folder, on a fresh
  // channel, authenticates it and asks it to move to `pipeName`; the bridge
  // is closed after. Only a helper signed by the maker is started, from the
  // descriptor its signature was checked through. False, logged, when it is
  // missing, not the maker's, cannot start, or fails the handshake; the wait
  // ends as soon as the started helper exits. A `pipeName` not in the GUID
  // form the installer makes is refused (logged) before anything starts.
  [[nodiscard]] bool LaunchInstallHelper(const std::string& pipeName);
  // SYNC, AUTH and AUTH_RESP with the helper on `pipeName`; the bridge stays
  // open on success for a later REINIT and is closed on failure.
  [[nodiscard]] bool Handshake(const std::string& pipeName, const HelperGone& gone = {});
  // False, with nothing sent, for an empty name, no authenticated helper on
  // the bridge, a name not in the GUID form (logged), or a channel whose
  // pipes cannot be made or trusted (CommBridgeImpl::createPipes); else true
  // when the REINIT packet was written whole.
  bool SendReinitCommand(const std::string& pipeName);
  // The text of the next packet, whatever its id, within `timeoutMs`
  // (timeoutMs / 10 polls of 10 ms); false on time-out or a closed bridge.
  bool ReadPacket(std::string& text, unsigned int timeoutMs);
  static bool ValidateSync(const std::string& text);
  static bool ValidateAuthResponse(const std::string& text);
  bool SendAuth();
  static std::string BuildAuthSignature();
  static std::string BuildAuthMessage(const std::string& token, long pid);
  // 1 once a launch completed its handshake, else 0. Any thread may ask.
  uint8_t GetStatusFlag() const { return status_.load(); }

  // Where LaunchInstallHelper looks for the helper, in order.
  static std::string BesideInstallerPath();
  static std::string SharedPath();

 private:
  // Opens the bridge on `pipeName` as the client's side, trying every 500 ms
  // until `timeoutMs` passed or `gone` answers true. The bridge's answer.
  int openBridge(const std::string& pipeName, const HelperGone& gone);
  // Starts the verified helper at `path` on `channel`; its pid.
  bool startHelper(const std::string& path, const std::string& channel, pid_t& pid);

  const Timeouts timeouts_;
  // The folder of the last helper's private copy, when one was needed.
  platform::PrivateFolder helperCopy_;
  std::unique_ptr<CommBridgeImpl> bridge_;
  std::atomic<uint8_t> status_{0};
  // A handshake succeeded on the open bridge.
  bool authenticated_ = false;
};
