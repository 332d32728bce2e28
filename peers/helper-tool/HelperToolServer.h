#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/ScopedFd.h"

// Serves the helper tool's socket on one thread: accepts any number of
// connections, each carrying framed requests (platform/xpc/MessageFrame.h),
// and answers each request with its reply in the order received. Requests are
// performed one at a time; one that waits for its process holds the others
// back until it ends. A request that cannot be read (announced past the
// frame's limit) gets a Fail reply with errCode 1 and its connection is
// closed, since the stream cannot be followed past it.
class HelperToolServer {
 public:
  // `listener`: the listening socket. `idle`: how long without a request
  // before Run returns.
  HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle);

  // Serves until no request came for the idle period, or until one of the
  // signals blocked in the calling thread and missing from `waitMask` (the
  // mask in force while waiting) was delivered and set `stop`.
  void Run(const sigset_t& waitMask, const volatile sig_atomic_t& stop);

 private:
  struct Connection {
    platform::ScopedFd fd;
    uint32_t peerUid = 0;
    std::string buffer;  // bytes received, not yet a whole request
  };

  void acceptWaiting();
  // Reads what arrived and answers every whole request; false when the
  // connection is to be closed.
  bool serve(Connection& connection);

  platform::ScopedFd listener_;
  std::chrono::seconds idle_;
  std::vector<Connection> connections_;
  std::chrono::steady_clock::time_point lastRequest_;
};
