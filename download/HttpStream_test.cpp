#include "download/HttpStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A keep-alive server on 127.0.0.1 that counts the connections it accepts
// and answers every request on them with `body`.
class CountingServer {
 public:
  explicit CountingServer(std::string body) : body_(std::move(body)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address), length));
    EXPECT_EQ(0, listen(listener_, 8));
    EXPECT_EQ(0, getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length));
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CountingServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f"; }
  int accepted() const { return accepted_; }

 private:
  void Accept() {
    while (true) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      ++accepted_;
      connections_.emplace_back([this, connection] { Serve(connection); });
    }
  }
  void Serve(int connection) {
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
    std::string received;
    char bytes[4096];
    while (true) {
      const ssize_t got = recv(connection, bytes, sizeof bytes, 0);
      if (got <= 0) break;
      received.append(bytes, static_cast<size_t>(got));
      for (size_t end = received.find("\r\n\r\n"); end != std::string::npos;
           end = received.find("\r\n\r\n")) {
        received.erase(0, end + 4);
        size_t sent = 0;
        while (sent < answer.size()) {
          const ssize_t put =
              send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (put <= 0) break;
          sent += static_cast<size_t>(put);
        }
        if (sent < answer.size()) break;
      }
    }
    close(connection);
  }

  const std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // of the acceptor thread alone
};

// Reads `url` whole, or only its first bytes when `whole` is false.
std::string Fetch(const std::string& url, bool whole) {
  HttpStream stream;
  HttpStream::Request request;
  request.method = "GET";
  request.url = url;
  if (!stream.open(request)) return "";
  std::string out;
  uint8_t piece[65536];
  while (!stream.drained()) {
    if (stream.buffered() == 0 && stream.pump(1000) != HttpStream::Progress::kSome) break;
    const size_t got = stream.read(piece, sizeof piece);
    out.append(reinterpret_cast<const char*>(piece), got);
    if (!whole && !out.empty()) break;
  }
  return out;
}

// The requests of one thread go out on one connection, as long as each
// response was read to its end; a response left half read closes its
// connection, so the next request never reads the rest of it.
TEST(HttpStreamTest, AThreadsRequestsShareAConnectionUnlessOneEndsEarly) {
  const std::string body(3 << 20, 'b');
  CountingServer server(body);
  std::thread([&server, &body] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(body.size(), Fetch(server.Url(), true).size());
    EXPECT_EQ(1, server.accepted());
    EXPECT_FALSE(Fetch(server.Url(), false).empty());
    EXPECT_EQ(body.size(), Fetch(server.Url(), true).size());
    EXPECT_EQ(2, server.accepted());
  }).join();
  // Another thread has connections of its own.
  std::thread([&server, &body] {
    EXPECT_EQ(body.size(), Fetch(server.Url(), true).size());
  }).join();
  EXPECT_EQ(3, server.accepted());
}

}  // namespace
