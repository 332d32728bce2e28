#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/ScopedFd.h"

namespace platform {

// The local stream sockets that stand in for the Mach services of XPC: the
// service named N listens at Location(N), a macOS-style path that callers map
// below the root folder. Every descriptor made here is close-on-exec.
class ServiceSocket {
 public:
  enum class ConnectResult {
    kConnected,
    kCannotMake,  // no socket for the path: too long for an address, or none to be had
    kNoService,   // nothing listens at the path
  };

  // "/var/run/<serviceName>.socket".
  static std::string Location(const std::string& serviceName);

  // Connects to the socket file at `path`. `error` is the errno of a failure
  // (ENAMETOOLONG for a path past an address's 107 bytes).
  static ConnectResult Connect(const std::string& path, ScopedFd& connection, int& error);

  // True when something accepts connections at `path`.
  static bool Answers(const std::string& path);

  // Listens at `path` for every local user (mode 0666), on a socket that
  // never blocks (Accept), replacing a stale socket file nobody answers on.
  // False, with `error` set, when the path is too long, something else is in
  // the way or already answers there (EADDRINUSE), or a call fails.
  [[nodiscard]] static bool Listen(const std::string& path, ScopedFd& listener, int& error);

  // The process at the other end of an accepted connection, as the kernel
  // saw it when it connected.
  struct Peer {
    uint32_t uid = 0;
    uint32_t gid = 0;
    // Its supplementary groups; empty when the kernel cannot tell them.
    std::vector<uint32_t> groups;
    int32_t pid = 0;  // 0 when it lives in another pid namespace
    // A pidfd of that very process: while it answers, `pid` still names that
    // process and no other that took its number since. Invalid when none can
    // be had.
    ScopedFd process;
  };

  // Accepts one waiting connection, non-blocking, and says who connected:
  // false with `error` EAGAIN when none waits.
  [[nodiscard]] static bool Accept(int listener, ScopedFd& connection, Peer& peer, int& error);

  // True while the process `peer.process` names has not ended.
  static bool StillRuns(const Peer& peer);
};

}  // namespace platform
