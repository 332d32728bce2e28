#include "peers/helper-tool/HelperToolServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "peers/helper-tool/CallerRights.h"
#include "peers/helper-tool/InstallerImage.h"
#include "peers/helper-tool/TrustedCaller.h"
#include "platform/authorization/ProcessSpawn.h"
#include "platform/xpc/MessageFrame.h"

namespace {

using platform::MessageFrame;

// At most one whole request's worth is held per connection.
constexpr size_t kMostBuffered = MessageFrame::kHeaderSize + MessageFrame::kMaxLength;
// Out of descriptors, accepting waits this long, unless a connection closes
// first: long enough not to spin, short enough for a caller not to notice.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Accepted in one go, the backlog's worth, so that the others' turns come.
constexpr int kMostAcceptedAtOnce = 16;

}  // namespace

HelperToolServer::HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle)
    : HelperToolServer(std::move(listener), idle, Limits()) {}

HelperToolServer::HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle,
                                   const Limits& limits)
    : listener_(std::move(listener)), idle_(idle), limits_(limits), lastActivity_(Clock::now()) {}

void HelperToolServer::Run(const sigset_t& waitMask, const volatile sig_atomic_t& stop) {
  if (!pool_.Start(limits_.workers)) return;
  while (!stop) {
    // A process waited for does not hold the helper tool past its idle
    // period: the wait's connection then closes, and the process goes on.
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = lastActivity_ + idle_;
    if (now >= wake) break;
    const bool accepting = now >= acceptPausedUntil_;
    if (!accepting) wake = std::min(wake, acceptPausedUntil_);
    std::vector<pollfd> entries{{pool_.WakeFd(), POLLIN, 0},
                                {accepting ? listener_.get() : -1, POLLIN, 0}};
    // A connection that is checked or performed is not watched: what it
    // sends meanwhile waits its turn in the socket. One that owes a reply for
    // a process is watched for the process's end.
    std::vector<uint64_t> polled;
    for (const auto& [id, connection] : connections_) {
      wake = std::min(wake, connection.deadline);
      short events = 0;
      int fd = connection.fd.get();
      switch (connection.stage) {
        case Stage::kChecking:
        case Stage::kPerforming:
          continue;
        case Stage::kWaiting:
          fd = connection.waitedProcess.get();
          events = POLLIN;
          break;
        case Stage::kReading:
          events = connection.unsent.empty() ? POLLIN : POLLOUT;
          break;
        case Stage::kRefused:
          // Only its hanging up, unless its reply is still to go.
          events = connection.unsent.empty() ? 0 : POLLOUT;
          break;
      }
      entries.push_back({fd, events, 0});
      polled.push_back(id);
    }
    for (const Started& started : started_) entries.push_back({started.process.get(), POLLIN, 0});
    // A deadline passed while the last round was served is dealt with at once.
    const auto leftMs = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1);
    const timespec timeout{static_cast<time_t>(leftMs / 1000),
                           static_cast<long>(leftMs % 1000) * 1000000};
    if (ppoll(entries.data(), entries.size(), &timeout, &waitMask) < 0) continue;  // EINTR
    const size_t firstStarted = 2 + polled.size();
    std::vector<bool> ended;
    for (size_t i = 0; i < started_.size(); ++i)
      ended.push_back(entries[firstStarted + i].revents != 0);
    reapEnded(ended);
    for (size_t i = 0; i < polled.size(); ++i) {
      const short events = entries[2 + i].revents;
      const auto found = connections_.find(polled[i]);
      if (events != 0 && found != connections_.end() && !serve(found->second, events))
        close(polled[i]);
    }
    if (entries[0].revents != 0)
      for (const WorkerPool::Completion& completion : pool_.TakeFinished()) completion();
    const Clock::time_point later = Clock::now();
    std::vector<uint64_t> overdue;
    for (const auto& [id, connection] : connections_)
      if (connection.deadline <= later) overdue.push_back(id);
    for (const uint64_t id : overdue) close(id);
    if (entries[1].revents != 0) acceptWaiting();
  }
  // What the workers are doing is finished, and answered when its reply can
  // go at once.
  pool_.Stop();
  for (const WorkerPool::Completion& completion : pool_.TakeFinished()) completion();
}

void HelperToolServer::acceptWaiting() {
  for (int i = 0; i < kMostAcceptedAtOnce; ++i) {
    Connection connection;
    auto peer = std::make_shared<platform::ServiceSocket::Peer>();
    int error = 0;
    if (!platform::ServiceSocket::Accept(listener_.get(), connection.fd, *peer, error)) {
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        acceptPausedUntil_ = Clock::now() + kAcceptPause;
        return;
      }
      continue;  // one that went before it was accepted
    }
    // Past a cap it is closed at once, unread; the rest wait until the
    // connections that went meanwhile are counted out.
    size_t& ofUser = connectionsOf_[peer->uid];
    if (connections_.size() >= limits_.connections || ofUser >= limits_.connectionsPerUser) {
      if (ofUser == 0) connectionsOf_.erase(peer->uid);
      return;
    }
    ++ofUser;
    const uint64_t id = nextId_++;
    const uint32_t user = peer->uid;
    connection.id = id;
    connection.peer = peer;
    // Root needs no check; anyone else is checked by a worker, as that
    // reads their program.
    connection.stage = user == 0 ? Stage::kReading : Stage::kChecking;
    connections_.emplace(id, std::move(connection));
    if (user == 0) continue;
    pool_.Submit(user, [this, id, peer]() -> WorkerPool::Completion {
      const bool trusted = TrustedCaller::Check(*peer);
      return [this, id, trusted] { checked(id, trusted); };
    });
  }
}

void HelperToolServer::checked(uint64_t id, bool trusted) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  if (trusted) {
    connection.stage = Stage::kReading;
    if (!advance(connection)) close(id);
    return;
  }
  // Answered without a byte of it read. The connection stays a while, so
  // that a caller who writes their request after this still reads the reply.
  connection.stage = Stage::kRefused;
  connection.unsent =
      MessageFrame::Encode(CreateProcessAction::FailReply(HelperError::kUntrustedCaller));
  connection.deadline = Clock::now() + limits_.refusedLinger;
  if (!advance(connection)) close(id);
}

void HelperToolServer::performed(uint64_t id, CreateProcessAction::Outcome outcome) {
  const pid_t process = outcome.waitFor != 0 ? outcome.waitFor : outcome.started;
  if (process != 0) lastActivity_ = Clock::now();
  const auto found = connections_.find(id);
  if (found == connections_.end()) {
    if (process != 0) track(process, std::move(outcome.copy));
    return;
  }
  Connection& connection = found->second;
  connection.stage = Stage::kReading;
  if (process == 0) {
    answer(connection, outcome.reply);
  } else if (outcome.started != 0) {
    track(outcome.started, std::move(outcome.copy));
    answer(connection, outcome.reply);
  } else {
    platform::ScopedFd watched(static_cast<int>(syscall(SYS_pidfd_open, outcome.waitFor, 0)));
    if (!watched.valid()) {
      track(outcome.waitFor, std::move(outcome.copy));
      answer(connection, CreateProcessAction::FailReply(HelperError::kStartFailed));
    } else {
      connection.stage = Stage::kWaiting;
      connection.waitingFor = outcome.waitFor;
      connection.waitedProcess = std::move(watched);
      connection.waitedCopy = std::move(outcome.copy);
      return;
    }
  }
  if (!advance(connection)) close(id);
}

bool HelperToolServer::serve(Connection& connection, short events) {
  switch (connection.stage) {
    case Stage::kWaiting:
      return finishWaiting(connection);
    case Stage::kReading:
      if (connection.unsent.empty()) receive(connection);
      return advance(connection);
    case Stage::kRefused:
      return (events & (POLLHUP | POLLERR)) == 0 && advance(connection);
    case Stage::kChecking:
    case Stage::kPerforming:
      break;
  }
  return true;
}

void HelperToolServer::receive(Connection& connection) {
  char chunk[4096];
  while (connection.received.size() < kMostBuffered) {
    const size_t room = std::min(sizeof chunk, kMostBuffered - connection.received.size());
    const ssize_t count = recv(connection.fd.get(), chunk, room, MSG_DONTWAIT);
    if (count > 0) {
      connection.received.append(chunk, static_cast<size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      // What was whole before the end is still answered.
      connection.hungUp = count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return;
    }
  }
}

bool HelperToolServer::advance(Connection& connection) {
  const bool replying = !connection.unsent.empty();
  while (!connection.unsent.empty()) {
    const ssize_t count = send(connection.fd.get(), connection.unsent.data(),
                               connection.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      connection.unsent.erase(0, static_cast<size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      // The rest goes when the peer takes it, within the reply's time.
      return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  if (connection.stage == Stage::kRefused) return true;
  if (connection.closeWhenSent) return false;
  if (replying) connection.deadline = Clock::time_point::max();
  std::string request;
  switch (MessageFrame::Take(connection.received, request)) {
    case MessageFrame::Taken::kIncomplete:
      if (connection.received.empty())
        connection.deadline = Clock::time_point::max();
      else if (connection.deadline == Clock::time_point::max())
        connection.deadline = Clock::now() + limits_.requestRead;
      return !connection.hungUp;
    case MessageFrame::Taken::kTooLong:
      connection.closeWhenSent = true;
      answer(connection, CreateProcessAction::FailReply(HelperError::kMalformedRequest));
      return advance(connection);
    case MessageFrame::Taken::kMessage:
      break;
  }
  connection.stage = Stage::kPerforming;
  connection.deadline = Clock::time_point::max();
  const CallerRights::User caller{connection.peer->uid, connection.peer->gid,
                                  connection.peer->groups};
  pool_.Submit(caller.uid, [this, id = connection.id, request, caller]() -> WorkerPool::Completion {
    CreateProcessAction::Outcome outcome = CreateProcessAction::Perform(request, caller);
    return [this, id, outcome] { performed(id, outcome); };
  });
  return true;
}

void HelperToolServer::answer(Connection& connection, const std::string& reply) {
  connection.unsent += MessageFrame::Encode(reply);
  connection.deadline = Clock::now() + limits_.replyWrite;
}

bool HelperToolServer::finishWaiting(Connection& connection) {
  int exitStatus = 0;
  const bool waited = platform::ProcessSpawn::Wait(connection.waitingFor, exitStatus);
  connection.waitingFor = 0;
  connection.waitedProcess.reset();
  InstallerImage::Release(connection.waitedCopy);
  connection.waitedCopy.clear();
  lastActivity_ = Clock::now();
  connection.stage = Stage::kReading;
  // Requests that came meanwhile are answered after it.
  answer(connection, waited ? CreateProcessAction::SuccessReply(exitStatus)
                            : CreateProcessAction::FailReply(HelperError::kStartFailed));
  return advance(connection);
}

void HelperToolServer::close(uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  // Nobody takes the reply now, but the process is still reaped.
  if (connection.waitingFor != 0) track(connection.waitingFor, std::move(connection.waitedCopy));
  const uint32_t user = connection.peer->uid;
  if (--connectionsOf_[user] == 0) connectionsOf_.erase(user);
  connections_.erase(found);
  // A descriptor is free again.
  acceptPausedUntil_ = Clock::time_point();
}

void HelperToolServer::track(pid_t pid, std::string copy) {
  Started started;
  started.pid = pid;
  started.process.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  started.copy = std::move(copy);
  if (started.process.valid()) {
    started_.push_back(std::move(started));
    return;
  }
  // Without a pidfd it is only reaped; released now, its copy goes with a
  // later one once nothing runs from it.
  platform::ProcessSpawn::ReapInBackground(pid);
  InstallerImage::Release(started.copy);
}

void HelperToolServer::reapEnded(const std::vector<bool>& ended) {
  std::vector<Started> running;
  for (size_t i = 0; i < started_.size(); ++i) {
    if (!ended[i]) {
      running.push_back(std::move(started_[i]));
      continue;
    }
    int exitStatus = 0;
    (void)platform::ProcessSpawn::Wait(started_[i].pid, exitStatus);
    InstallerImage::Release(started_[i].copy);
  }
  started_ = std::move(running);
}
