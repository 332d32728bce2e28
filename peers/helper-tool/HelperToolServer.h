#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/posix/ScopedFd.h"
#include "platform/xpc/ServiceSocket.h"

// Serves the helper tool's socket on one thread: accepts any number of
// connections, each carrying framed requests (platform/xpc/MessageFrame.h),
// and answers each connection's requests in the order received. Only a
// trusted caller (TrustedCaller) is served: any other gets a Fail reply with
// errCode 9 to its first request and its connection is closed.
// A request that waits for its process (waitForFinish) holds back only the
// later requests of its own connection: others, among them those of the
// process waited for, are served meanwhile. A request that cannot be read
// (announced past the frame's limit) gets a Fail reply with errCode 1 and its
// connection is closed, since the stream cannot be followed past it.
// Every process it starts it reaps itself, and then releases the private
// copy of the image the process ran from (InstallerImage).
// Only serving counts as activity: a request that started a process, and the
// reply for a process waited for. Refused and failed requests do not, so that
// nobody keeps the helper tool serving past its idle period by asking for
// what it refuses.
class HelperToolServer {
 public:
  // `listener`: the listening socket. `idle`: how long without serving
  // before Run returns.
  HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle);

  // Serves until idle, or until one of the signals blocked in the calling
  // thread and missing from `waitMask` (the mask in force while waiting) was
  // delivered and set `stop`, also while processes are waited for: those go
  // on running, and the connections waiting for them close unanswered.
  void Run(const sigset_t& waitMask, const volatile sig_atomic_t& stop);

 private:
  struct Connection {
    platform::ScopedFd fd;
    platform::ServiceSocket::Peer peer;
    bool trusted = false;
    std::string buffer;  // bytes received, not yet a whole request
    // The process whose end the reply owed waits for, with its pidfd; 0 when none.
    pid_t waitingFor = 0;
    platform::ScopedFd waitedProcess;
    std::string waitedCopy;  // the private copy it runs from, if any
  };

  // A process started without a reply owed, still to be reaped.
  struct Started {
    pid_t pid = 0;
    platform::ScopedFd process;  // its pidfd
    std::string copy;            // the private copy it runs from, if any
  };

  void acceptWaiting();
  // Reads what arrived, unless a reply is owed.
  bool receive(Connection& connection);
  // Answers every whole request received, until one waits for its process;
  // false when the connection is to be closed.
  bool answer(Connection& connection);
  // Sends the reply owed for the waited process, which has ended.
  bool finishWaiting(Connection& connection);
  bool send(Connection& connection, const std::string& reply);
  // Watches `pid` until it ends, to reap it and release `copy` then.
  void track(pid_t pid, std::string copy);
  // Reaps the started processes that have ended; `ended` lines up with started_.
  void reapEnded(const std::vector<bool>& ended);

  platform::ScopedFd listener_;
  std::chrono::seconds idle_;
  std::vector<Connection> connections_;
  std::vector<Started> started_;
  // When it last served.
  std::chrono::steady_clock::time_point lastActivity_;
};
