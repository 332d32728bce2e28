#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/helper-tool/CreateProcessAction.h"
#include "peers/helper-tool/WorkerPool.h"
#include "platform/posix/ScopedFd.h"
#include "platform/xpc/ServiceSocket.h"

// Serves the helper tool's socket for every local user, so that none of them
// can take it from the others. One thread accepts connections and moves
// their bytes; what takes long, checking a caller (TrustedCaller) and
// performing a request (CreateProcessAction), runs on a few worker threads
// (WorkerPool), each user's work in turn with the others'.
//
// Connections are capped, in all and per user: one past a cap is closed at
// once, unread and unanswered. Only a trusted caller is served: any other
// gets a Fail reply with errCode 9 as soon as it is checked, before anything
// it sent is read, and its connection closes once it hangs up or its time to
// take the reply is up. A trusted caller's connection carries framed
// requests (platform/xpc/MessageFrame.h), answered in the order received,
// each of whose bytes must arrive within a time from its first; a request
// that cannot be read (announced past the frame's limit) gets a Fail reply
// with errCode 1 and its connection is closed, since the stream cannot be
// followed past it. A reply not taken in time closes its connection. A
// request that waits for its process (waitForFinish) holds back only the
// later requests of its own connection: others, among them those of the
// process waited for, are served meanwhile. Out of descriptors, it stops
// accepting for a moment instead of trying again at once.
// Every process it starts it reaps itself, and then releases the private
// copy of the image the process ran from (InstallerImage).
// Only serving counts as activity: a request that started a process, and the
// reply for a process waited for. Refused and failed requests do not, so that
// nobody keeps the helper tool serving past its idle period by asking for
// what it refuses.
class HelperToolServer {
 public:
  struct Limits {
    size_t connections = 64;        // open at once, of every user
    size_t connectionsPerUser = 8;  // open at once, of one user
    // For the rest of a request, from its first byte; a caller's own
    // request, written at once, takes a fraction of it.
    std::chrono::milliseconds requestRead{5000};
    // For a reply to be taken.
    std::chrono::milliseconds replyWrite{5000};
    // How long a refused caller's connection stays for its reply to be read.
    std::chrono::milliseconds refusedLinger{2000};
    size_t workers = 4;
  };

  // `listener`: the listening socket. `idle`: how long without serving
  // before Run returns.
  HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle);
  HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle, const Limits& limits);

  // Serves until idle, or until one of the signals blocked in the calling
  // thread and missing from `waitMask` (the mask in force while waiting) was
  // delivered and set `stop`, also while processes are waited for: those go
  // on running, and the connections waiting for them close unanswered.
  // Requests being performed then are finished and answered first; those
  // not yet begun close unanswered. Returns at once when no worker thread
  // can be started.
  void Run(const sigset_t& waitMask, const volatile sig_atomic_t& stop);

 private:
  using Clock = std::chrono::steady_clock;

  enum class Stage {
    kChecking,    // its caller is being checked; nothing of it is read
    kReading,     // takes its requests one at a time, each once its reply went
    kPerforming,  // a request of it is being performed
    kWaiting,     // its reply waits for the end of the process it started
    kRefused,     // its caller is refused; it closes once they hang up
  };

  struct Connection {
    uint64_t id = 0;  // its key in connections_
    platform::ScopedFd fd;
    // Shared with the worker that checks the caller.
    std::shared_ptr<const platform::ServiceSocket::Peer> peer;
    Stage stage = Stage::kChecking;
    std::string received;  // bytes received, not yet a whole request
    std::string unsent;    // reply bytes the peer has not taken yet
    bool closeWhenSent = false;
    bool hungUp = false;  // nothing more will come
    // It closes when this passes: set for a request begun, a reply not yet
    // taken, and a refused caller's stay.
    Clock::time_point deadline = Clock::time_point::max();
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
  // The results of the workers' jobs, handed back.
  void checked(uint64_t id, bool trusted);
  void performed(uint64_t id, CreateProcessAction::Outcome outcome);
  // What its poll entry reported; false when the connection is to be closed.
  bool serve(Connection& connection, short events);
  // Reads what arrived.
  void receive(Connection& connection);
  // Sends what it can of the reply owed, then, once it went, takes the next
  // whole request; false when the connection is to be closed.
  bool advance(Connection& connection);
  // Owes `reply`, to be taken within the reply time.
  void answer(Connection& connection, const std::string& reply);
  // Sends the reply owed for the waited process, which has ended.
  bool finishWaiting(Connection& connection);
  void close(uint64_t id);
  // Watches `pid` until it ends, to reap it and release `copy` then.
  void track(pid_t pid, std::string copy);
  // Reaps the started processes that have ended; `ended` lines up with started_.
  void reapEnded(const std::vector<bool>& ended);

  platform::ScopedFd listener_;
  std::chrono::seconds idle_;
  Limits limits_;
  WorkerPool pool_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Connection> connections_;
  std::map<uint32_t, size_t> connectionsOf_;  // by user id
  std::vector<Started> started_;
  // When it last served.
  Clock::time_point lastActivity_;
  // Out of descriptors: no accepting until then.
  Clock::time_point acceptPausedUntil_;
};
