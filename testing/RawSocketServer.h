#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A TCP listener on 127.0.0.1 for the cases a real server cannot play:
// kSilent lets connections queue and never accepts them (a client stays in
// its connection phase); kHangUp accepts each connection, reads the request
// and closes it without a reply; kRecord keeps each request's head as it
// came on the wire (request line and header lines), reads the body its
// Content-Length announces and answers 200 with no body, and with the
// header lines `replyHeaders` (each ending in CRLF).
class RawSocketServer {
 public:
  enum class Mode { kSilent, kHangUp, kRecord };

  explicit RawSocketServer(Mode mode, std::string replyHeaders = "")
      : reply_("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n" + replyHeaders +
               "\r\n") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    if (mode != Mode::kSilent) thread_ = std::thread([this, mode] { Serve(mode); });
  }
  ~RawSocketServer() {
    stop_.store(true);
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  // 0 when the listener could not be made.
  int port() const { return port_; }
  // kRecord: the heads received so far, oldest first.
  std::vector<std::string> Heads() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return heads_;
  }

 private:
  void Serve(Mode mode) {
    while (!stop_.load()) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // Reading the request first makes the close an orderly end, not a reset.
      const std::string request = ReadRequest(client);
      if (mode == Mode::kRecord) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          heads_.push_back(request.substr(0, request.find("\r\n\r\n") + 2));
        }
        (void)!send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      close(client);
    }
  }

  // The head, and the body its Content-Length announces.
  static std::string ReadRequest(int client) {
    std::string request;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (request.size() < wanted) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
      const size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const size_t length = request.find("Content-Length:");
      wanted = end + 4 +
               (length != std::string::npos && length < end
                    ? std::strtoul(request.c_str() + length + 15, nullptr, 10)
                    : 0);
    }
    return request;
  }

  const std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards heads_
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace testing_support
