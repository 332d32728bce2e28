#include "peers/helper-tool/HelperToolServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "peers/helper-tool/CreateProcessAction.h"
#include "peers/helper-tool/InstallerImage.h"
#include "peers/helper-tool/TrustedCaller.h"
#include "platform/authorization/ProcessSpawn.h"
#include "platform/xpc/MessageFrame.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::MessageFrame;

// A client that does not take its reply within this time is dropped.
constexpr int64_t kReplyWriteMs = 5000;

}  // namespace

HelperToolServer::HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle)
    : listener_(std::move(listener)), idle_(idle), lastActivity_(Clock::now()) {}

void HelperToolServer::Run(const sigset_t& waitMask, const volatile sig_atomic_t& stop) {
  while (!stop) {
    // A process waited for does not hold the helper tool past its idle
    // period: the wait's connection then closes, and the process goes on.
    const auto left = idle_ - (Clock::now() - lastActivity_);
    if (left <= Clock::duration::zero()) return;
    const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    const timespec timeout{static_cast<time_t>(leftMs / 1000),
                           static_cast<long>(leftMs % 1000) * 1000000};
    // A connection that owes a reply is watched for its process's end, not
    // for more requests: those wait their turn in the socket.
    std::vector<pollfd> entries{{listener_.get(), POLLIN, 0}};
    for (const Connection& connection : connections_)
      entries.push_back(
          {connection.waitingFor != 0 ? connection.waitedProcess.get() : connection.fd.get(),
           POLLIN, 0});
    for (const Started& started : started_) entries.push_back({started.process.get(), POLLIN, 0});
    if (ppoll(entries.data(), entries.size(), &timeout, &waitMask) < 0) continue;  // EINTR
    std::vector<bool> ended;
    for (size_t i = 0; i < started_.size(); ++i)
      ended.push_back(entries[1 + connections_.size() + i].revents != 0);
    reapEnded(ended);
    // Served before accepting, so the entries still line up with the connections.
    std::vector<Connection> open;
    for (size_t i = 0; i < connections_.size(); ++i) {
      Connection& connection = connections_[i];
      bool keep = true;
      if (entries[i + 1].revents != 0)
        keep = connection.waitingFor != 0 ? finishWaiting(connection) : receive(connection);
      if (keep) {
        open.push_back(std::move(connection));
      } else if (connection.waitingFor != 0) {
        // Nobody takes the reply now, but the process is still reaped.
        track(connection.waitingFor, std::move(connection.waitedCopy));
      }
    }
    connections_ = std::move(open);
    if (entries[0].revents & POLLIN) acceptWaiting();
  }
}

void HelperToolServer::acceptWaiting() {
  Connection connection;
  int error = 0;
  if (!platform::ServiceSocket::Accept(listener_.get(), connection.fd, connection.peer, error))
    return;
  connection.trusted = TrustedCaller::Check(connection.peer);
  connections_.push_back(std::move(connection));
}

bool HelperToolServer::receive(Connection& connection) {
  // At most one whole request's worth per wake: poll wakes again for the rest.
  constexpr size_t kMostBuffered = MessageFrame::kHeaderSize + MessageFrame::kMaxLength;
  bool open = true;
  char chunk[4096];
  while (connection.buffer.size() < kMostBuffered) {
    const ssize_t count = recv(connection.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (count > 0) {
      connection.buffer.append(chunk, static_cast<size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      open = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      break;
    }
  }
  return answer(connection) && open;
}

bool HelperToolServer::answer(Connection& connection) {
  while (connection.waitingFor == 0) {
    std::string request;
    const MessageFrame::Taken taken = MessageFrame::Take(connection.buffer, request);
    if (taken == MessageFrame::Taken::kIncomplete) return true;
    if (!connection.trusted) {
      (void)send(connection, CreateProcessAction::FailReply(HelperError::kUntrustedCaller));
      return false;
    }
    if (taken == MessageFrame::Taken::kTooLong) {
      (void)send(connection, CreateProcessAction::FailReply(HelperError::kMalformedRequest));
      return false;
    }
    CreateProcessAction::Outcome outcome = CreateProcessAction::Perform(
        request, {connection.peer.uid, connection.peer.gid, connection.peer.groups});
    if (outcome.waitFor == 0 && outcome.started == 0) {
      if (!send(connection, outcome.reply)) return false;
      continue;
    }
    lastActivity_ = Clock::now();
    if (outcome.started != 0) {
      track(outcome.started, std::move(outcome.copy));
      if (!send(connection, outcome.reply)) return false;
      continue;
    }
    platform::ScopedFd process(static_cast<int>(syscall(SYS_pidfd_open, outcome.waitFor, 0)));
    if (!process.valid()) {
      track(outcome.waitFor, std::move(outcome.copy));
      if (!send(connection, CreateProcessAction::FailReply(HelperError::kStartFailed)))
        return false;
      continue;
    }
    connection.waitingFor = outcome.waitFor;
    connection.waitedProcess = std::move(process);
    connection.waitedCopy = std::move(outcome.copy);
  }
  return true;
}

bool HelperToolServer::finishWaiting(Connection& connection) {
  int exitStatus = 0;
  const bool waited = platform::ProcessSpawn::Wait(connection.waitingFor, exitStatus);
  connection.waitingFor = 0;
  connection.waitedProcess.reset();
  InstallerImage::Release(connection.waitedCopy);
  connection.waitedCopy.clear();
  lastActivity_ = Clock::now();
  if (!send(connection, waited ? CreateProcessAction::SuccessReply(exitStatus)
                               : CreateProcessAction::FailReply(HelperError::kStartFailed)))
    return false;
  // Requests that came meanwhile are answered now.
  return receive(connection);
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
  // Without a pidfd it is only reaped; its copy goes with a later one.
  platform::ProcessSpawn::ReapInBackground(pid);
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

bool HelperToolServer::send(Connection& connection, const std::string& reply) {
  int error = 0;
  return MessageFrame::Write(connection.fd.get(), reply, kReplyWriteMs, error) ==
         MessageFrame::Result::kDone;
}
