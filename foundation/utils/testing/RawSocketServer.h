#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace testing_support {

// A TCP listener on 127.0.0.1 for the cases a real server cannot play:
// kSilent lets connections queue and never accepts them (a client stays in
// its connection phase); kHangUp accepts each connection, reads the request
// and closes it without a reply.
class RawSocketServer {
 public:
  enum class Mode { kSilent, kHangUp };

  explicit RawSocketServer(Mode mode) {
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
    if (mode == Mode::kHangUp) thread_ = std::thread([this] { HangUp(); });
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

 private:
  void HangUp() {
    while (!stop_.load()) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // Reading the request first makes the close an orderly end, not a reset.
      char request[4096];
      (void)!recv(client, request, sizeof request, 0);
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
