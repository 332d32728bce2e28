#include "peers/helper-tool/HelperToolServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "peers/helper-tool/CreateProcessAction.h"
#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::MessageFrame;

// A client that does not take its reply within this time is dropped.
constexpr int64_t kReplyWriteMs = 5000;

}  // namespace

HelperToolServer::HelperToolServer(platform::ScopedFd listener, std::chrono::seconds idle)
    : listener_(std::move(listener)), idle_(idle), lastRequest_(Clock::now()) {}

void HelperToolServer::Run(const sigset_t& waitMask, const volatile sig_atomic_t& stop) {
  while (!stop) {
    const auto left = idle_ - (Clock::now() - lastRequest_);
    if (left <= Clock::duration::zero()) return;
    const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    const timespec timeout{static_cast<time_t>(leftMs / 1000),
                           static_cast<long>(leftMs % 1000) * 1000000};
    std::vector<pollfd> entries{{listener_.get(), POLLIN, 0}};
    for (const Connection& connection : connections_)
      entries.push_back({connection.fd.get(), POLLIN, 0});
    if (ppoll(entries.data(), entries.size(), &timeout, &waitMask) < 0) continue;  // EINTR
    // Served before accepting, so the entries still line up with the connections.
    std::vector<Connection> open;
    for (size_t i = 0; i < connections_.size(); ++i) {
      const bool ready = entries[i + 1].revents != 0;
      if (!ready || serve(connections_[i])) open.push_back(std::move(connections_[i]));
    }
    connections_ = std::move(open);
    if (entries[0].revents & POLLIN) acceptWaiting();
  }
}

void HelperToolServer::acceptWaiting() {
  Connection connection;
  int error = 0;
  if (platform::ServiceSocket::Accept(listener_.get(), connection.fd, connection.peerUid, error))
    connections_.push_back(std::move(connection));
}

bool HelperToolServer::serve(Connection& connection) {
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
  for (;;) {
    std::string request;
    const MessageFrame::Taken taken = MessageFrame::Take(connection.buffer, request);
    if (taken == MessageFrame::Taken::kIncomplete) return open;
    const std::string reply = taken == MessageFrame::Taken::kMessage
                                  ? CreateProcessAction::Perform(request, connection.peerUid)
                                  : CreateProcessAction::FailReply(HelperError::kMalformedRequest);
    // Idle time counts from the reply: a waited-for process is no idleness.
    lastRequest_ = Clock::now();
    int error = 0;
    if (MessageFrame::Write(connection.fd.get(), reply, kReplyWriteMs, error) !=
            MessageFrame::Result::kDone ||
        taken == MessageFrame::Taken::kTooLong)
      return false;
  }
}
