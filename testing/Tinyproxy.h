#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/FreePort.h"
#include "testing/TestFiles.h"

namespace testing_support {

// Something accepts connections on 127.0.0.1:`port`.
inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// tinyproxy on 127.0.0.1 asking for `user` and `password` (Basic), plain
// requests and CONNECT alike; stopped with this object, or when the thread
// that made it ends, however it ends. Its configuration goes into `folder`,
// and its log there as "tinyproxy.log", one line per connection it took.
// ok() is false, with the reason in why(), when it could not be started.
class Tinyproxy {
 public:
  // tinyproxy listens within milliseconds; a loaded machine can take many
  // seconds.
  static constexpr std::chrono::seconds kStartBound{60};

  Tinyproxy(const std::string& folder, const std::string& user, const std::string& password)
      : log_(folder + "/tinyproxy.log") {
    // The port another process took between FreePort and tinyproxy's bind
    // ends tinyproxy at once: another port then.
    for (int attempt = 0; attempt < 3 && !ok(); ++attempt) Start(folder, user, password);
  }
  ~Tinyproxy() { Stop(); }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  bool ok() const { return pid_ > 0 && why_.empty(); }
  const std::string& why() const { return why_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& log() const { return log_; }

 private:
  void Start(const std::string& folder, const std::string& user, const std::string& password) {
    port_ = FreePort();
    const std::string config = folder + "/tinyproxy.conf";
    WriteFile(config, "Port " + std::to_string(port_) +
                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 40\nAllow 127.0.0.1\n"
                          "BasicAuth " +
                          user + " " + password + "\nLogFile \"" + log_ + "\"\nLogLevel Connect\n");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
      execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      why_ = "tinyproxy could not be forked";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (!Accepts(port_)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                   ? "tinyproxy was not found"
                   : "tinyproxy ended (status " + std::to_string(status) + ") before listening";
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        Stop();
        why_ = "tinyproxy did not listen within " + std::to_string(kStartBound.count()) + " s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_.clear();
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_ = "tinyproxy was not started";
};

}  // namespace testing_support
