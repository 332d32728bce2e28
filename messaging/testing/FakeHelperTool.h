/*
 * A fake helper-tool server on its own thread: the constructor listens at the socket path and
 * starts Serve, which polls a stop pipe, the listener and every accepted connection. Each framed
 * request is logged and answered by the next scripted Answer, counted across all connections. The
 * destructor writes to the stop pipe and joins the thread.
 */
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"

namespace testing_support {

// A stand-in helper tool on a thread: listens at `socketPath` (its folder is
// made) and answers the requests it reads, on whatever connection, with the
// scripted answers in turn; past the script it closes the connection.
class FakeHelperTool {
 public:
  struct Answer {
    enum Kind { kReply, kClose, kSilent } kind = kReply;
    std::string text;  // the reply, for kReply
  };

  FakeHelperTool(const std::string& socketPath, std::vector<Answer> answers)
      : answers_(std::move(answers)) {
    std::error_code ignored;
    // Errors are ignored here; a failure shows up in Listen, which aborts the process.
    std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path(), ignored);
    int error = 0;
    if (!platform::ServiceSocket::Listen(socketPath, listener_, error) || pipe(stop_) != 0)
      std::abort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeHelperTool() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  FakeHelperTool(const FakeHelperTool&) = delete;
  FakeHelperTool& operator=(const FakeHelperTool&) = delete;

  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void Serve() {
    std::vector<platform::ScopedFd> open;
    for (;;) {
      // The loops below rely on this layout: 0 is the stop pipe, 1 the listener, then the
      // connections in the order of open.
      std::vector<pollfd> entries{{stop_[0], POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      for (const platform::ScopedFd& fd : open) entries.push_back({fd.get(), POLLIN, 0});
      // A failed poll is simply retried.
      if (poll(entries.data(), entries.size(), -1) < 0) continue;
      if (entries[0].revents != 0) return;
      for (size_t i = 0; i < open.size(); ++i)
        if (entries[i + 2].revents != 0) Respond(open[i]);
      // Accepted only after the loop above, so open still matches entries while revents are read;
      // the new connection is polled next round.
      if (entries[1].revents != 0) {
        platform::ScopedFd accepted;
        platform::ServiceSocket::Peer peer;
        int error = 0;
        if (platform::ServiceSocket::Accept(listener_.get(), accepted, peer, error)) {
          ++connections_;
          open.push_back(std::move(accepted));
        }
      }
      // Connections reset by Respond are dropped here.
      std::vector<platform::ScopedFd> still;
      for (platform::ScopedFd& fd : open)
        if (fd.valid()) still.push_back(std::move(fd));
      open = std::move(still);
    }
  }

  void Respond(platform::ScopedFd& connection) {
    std::string request;
    int error = 0;
    if (platform::MessageFrame::Read(connection.get(), request, 5000, error) !=
        platform::MessageFrame::Result::kDone) {
      connection.reset();
      return;
    }
    size_t turn;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // The turn counts requests across all connections, so the script runs in arrival order
      // whichever connection asks.
      turn = requests_.size();
      requests_.push_back(request);
    }
    // Past the script or on kClose the connection is closed; kSilent logs the request but writes
    // nothing and leaves the connection open.
    if (turn >= answers_.size() || answers_[turn].kind == Answer::kClose) {
      connection.reset();
    } else if (answers_[turn].kind == Answer::kReply) {
      (void)platform::MessageFrame::Write(connection.get(), answers_[turn].text, 5000, error);
    }
  }

  const std::vector<Answer> answers_;
  platform::ScopedFd listener_;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace testing_support
