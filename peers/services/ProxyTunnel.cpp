/*
 * Runs a loopback HTTP proxy that only tunnels CONNECT requests to its one target port. Start
 * binds an ephemeral port and launches an acceptor thread, which starts one thread per client.
 * Each client thread reads and parses the head, records it in the journal, checks method, target
 * and credentials, connects upstream and relays bytes both ways. The destructor sets the stop
 * mark, shuts the listener to wake accept, then joins the acceptor and every remaining connection
 * thread. Relays check the mark each poll period, so open tunnels end within about that time.
 */
#include "peers/services/ProxyTunnel.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/utils/FileContent.h"
#include "peers/services/ProxyAuthenticator.h"
#include "peers/services/RequestJournal.h"

namespace services_peer {

namespace {

using KIVOUtils::ScopedFd;

// Heads are read in 4096-byte chunks until the blank line appears. Once the buffer holds more than
// this many bytes, reading stops and the head is refused.
constexpr size_t kMaxHeadBytes = 16384;
// This is applied as the client socket's receive timeout, so a client that sends no head gets 400
// after about ten seconds.
constexpr int kHeadWaitSeconds = 10;
// How often a relay looks at the stop mark while both ends are quiet.
constexpr int kRelayPollMs = 200;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// MSG_NOSIGNAL: a client gone mid-send must not end the server by SIGPIPE.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    // A send interrupted by a signal is retried. A return of 0 counts as failure, so the loop
    // cannot spin without progress.
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void Answer(int client, const std::string& status, const std::string& fields,
            const std::string& body) {
  const std::string text =
      "HTTP/1.1 " + status + "\r\n" + fields +
      "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  SendAll(client, text.data(), text.size());
}

// The request head up to its blank line; bytes that came after it go to
// `rest`. False for a head that is too long or does not come in time.
bool ReadHead(int client, std::string& head, std::string& rest) {
  const timeval wait{kHeadWaitSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string data;
  char buffer[4096];
  while (data.size() <= kMaxHeadBytes) {
    if (const size_t end = data.find("\r\n\r\n"); end != std::string::npos) {
      // head keeps the last header line's CRLF but drops the blank line, so each line ParseHead
      // reads ends in CRLF. For example, "CONNECT a:1 HTTP/1.1\r\nHost: a\r\n\r\nXY" gives a head
      // ending "Host: a\r\n" and rest "XY".
      head = data.substr(0, end + 2);
      rest = data.substr(end + 4);
      return true;
    }
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data.append(buffer, static_cast<size_t>(got));
  }
  return false;
}

// "METHOD target HTTP/1.1" and "Name: value" lines, each ending in CRLF.
bool ParseHead(const std::string& head, httplib::Request& request) {
  size_t end = head.find("\r\n");
  const std::string line = head.substr(0, end);
  const size_t space = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (space == std::string::npos || lastSpace == space) return false;
  request.method = line.substr(0, space);
  request.target = line.substr(space + 1, lastSpace - space - 1);
  request.path = request.target;
  // Because head ends in CRLF, the last find lands on that final CRLF and start becomes
  // head.size(), ending the loop. A head with only a request line runs the loop zero times.
  for (size_t start = end + 2; start < head.size(); start = end + 2) {
    end = head.find("\r\n", start);
    const std::string field = head.substr(start, end - start);
    const size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    const size_t value = field.find_first_not_of(" \t", colon + 1);
    // Leading spaces and tabs are stripped from the value, but trailing ones are kept. A repeated
    // name adds a second entry to the headers.
    request.headers.emplace(field.substr(0, colon),
                            value == std::string::npos ? "" : field.substr(value));
  }
  return true;
}

int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

ProxyTunnel::ProxyTunnel(ProxyAuthenticator& authenticator, RequestJournal& journal, int targetPort)
    : authenticator_(authenticator), journal_(journal), targetPort_(targetPort) {}

ProxyTunnel::~ProxyTunnel() {
  stopping_.store(true);
  // shutdown rather than close keeps the descriptor valid while accept4 is blocked on it. accept4
  // then fails and Accept returns; the close comes after the join.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // wakes the acceptor
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) close(listener_);
  // Relaying threads return within one poll period once stopping_ is set. A thread still in
  // ReadHead can hold this up to the head timeout.
  for (auto& connection : connections_) connection->thread.join();
}

int ProxyTunnel::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // Binding port 0 lets the system choose a free port, and getsockname reads the chosen port back
  // into address. The backlog is 16 pending connections.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return -1;
  }
  acceptor_ = std::thread(&ProxyTunnel::Accept, this);
  return ntohs(address.sin_port);
}

void ProxyTunnel::Accept() {
  while (!stopping_.load()) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Interrupted or aborted accepts are retried. Any other failure, including the one caused by
    // the destructor's shutdown, ends the acceptor.
    if (client < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (client < 0) return;  // the listener was shut down
    // Finished threads are reaped on each new connection, so the list does not grow with every
    // client ever served.
    JoinFinished();
    auto connection = std::make_unique<Connection>();
    Connection* started = connection.get();
    // The Connection stays in the list until its thread is joined, so started stays valid while
    // the thread sets done.
    started->thread = std::thread([this, client, started] {
      Serve(client);
      started->done.store(true);
    });
    std::lock_guard<std::mutex> hold(mutex_);
    connections_.push_back(std::move(connection));
  }
}

void ProxyTunnel::JoinFinished() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    // A thread still serving is skipped: joining it here would block the acceptor until that
    // client finished.
    if (!(*it)->done.load()) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    it = connections_.erase(it);
  }
}

void ProxyTunnel::Serve(int clientFd) {
  const ScopedFd client(clientFd);
  std::string head, early;
  httplib::Request request;
  if (!ReadHead(clientFd, head, early) || !ParseHead(head, request)) {
    Answer(clientFd, "400 Bad Request", "", "bad request head");
    return;
  }
  // The request is recorded before any check, so refused requests appear in the journal too.
  journal_.Record(request, request.target);
  if (request.method != "CONNECT") {
    Answer(clientFd, "405 Method Not Allowed", "Allow: CONNECT\r\n", "only CONNECT here");
    return;
  }
  if (request.target != "127.0.0.1:" + std::to_string(targetPort_)) {
    Answer(clientFd, "403 Forbidden", "", "this tunnel leads to its own server only");
    return;
  }
  // Credentials are checked last, so only well-formed CONNECTs to this server advance the
  // authenticator's count.
  if (!authenticator_.Admits(request.get_header_value("Proxy-Authorization"))) {
    Answer(clientFd, "407 Proxy Authentication Required",
           std::string("Proxy-Authenticate: ") + kProxyChallenge + "\r\n", kProxyRefusalBody);
    return;
  }
  const ScopedFd upstream(ConnectToLoopback(targetPort_));
  if (upstream.get() < 0) {
    Answer(clientFd, "502 Bad Gateway", "", "the server does not answer");
    return;
  }
  // sizeof minus one leaves out the string's terminating zero byte.
  const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (SendAll(clientFd, established, sizeof established - 1))
    Relay(clientFd, upstream.get(), early);
}

// Copies both ways until both ends have closed their sending side; one end's
// end of data is passed on as a half close, an error ends the tunnel.
void ProxyTunnel::Relay(int client, int upstream, const std::string& early) {
  // Bytes the client sent right after its head are passed upstream first, before any relaying, so
  // none are lost.
  if (!SendAll(upstream, early.data(), early.size())) return;
  const int ends[2] = {client, upstream};
  bool reading[2] = {true, true};
  char buffer[16384];
  while (!stopping_.load() && (reading[0] || reading[1])) {
    pollfd polls[2];
    // poll ignores entries with a negative descriptor, so a side that has finished sending is no
    // longer watched.
    for (int i = 0; i < 2; ++i) polls[i] = {reading[i] ? ends[i] : -1, POLLIN, 0};
    const int ready = poll(polls, 2, kRelayPollMs);
    // On EINTR, ready is negative, so the inner loop is skipped and the outer loop polls again.
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; ready > 0 && i < 2; ++i) {
      if (polls[i].revents == 0) continue;
      const ssize_t got = recv(ends[i], buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;
      if (got == 0) {
        reading[i] = false;
        // End of data on one side becomes a half close on the other. For example, the client's FIN
        // shuts the upstream's write side, while upstream replies keep flowing back until it
        // closes too.
        shutdown(ends[1 - i], SHUT_WR);
      } else if (!SendAll(ends[1 - i], buffer, static_cast<size_t>(got))) {
        return;
      }
    }
  }
}

}  // namespace services_peer
