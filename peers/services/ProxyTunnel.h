#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace services_peer {

class ProxyAuthenticator;
class RequestJournal;

// A CONNECT proxy on a port of its own on 127.0.0.1, in front of the
// server's HTTPS port: what an HTTPS client configured with a proxy talks to
// first. Each request head is journaled. A CONNECT to "127.0.0.1:<target
// port>" that the authenticator admits is answered 200 and then relayed byte
// for byte to that port, so TLS runs end to end between client and server;
// one it does not admit gets 407 with a Basic challenge. Other targets get
// 403 (the tunnel leads nowhere else), other methods 405.
class ProxyTunnel {
 public:
  // `authenticator` and `journal` must outlive the tunnel.
  ProxyTunnel(ProxyAuthenticator& authenticator, RequestJournal& journal, int targetPort);
  // Stops listening and waits for the open tunnels, which notice within a
  // fraction of a second.
  ~ProxyTunnel();
  ProxyTunnel(const ProxyTunnel&) = delete;
  ProxyTunnel& operator=(const ProxyTunnel&) = delete;

  // Listens on a free port of 127.0.0.1 and serves on a thread of its own;
  // the port, or -1 with nothing started.
  int Start();

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Accept();
  void Serve(int client);
  void Relay(int client, int upstream, const std::string& early);
  void JoinFinished();

  ProxyAuthenticator& authenticator_;
  RequestJournal& journal_;
  const int targetPort_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;  // guards connections_
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace services_peer
