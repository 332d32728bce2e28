#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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
// requests and CONNECT alike; stopped with this object. Its configuration
// goes into `folder`, and its log there as "tinyproxy.log", one line per
// connection it took.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& folder, const std::string& user, const std::string& password)
      : log_(folder + "/tinyproxy.log") {
    port_ = FreePort();
    const std::string config = folder + "/tinyproxy.conf";
    WriteFile(config, "Port " + std::to_string(port_) +
                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 40\nAllow 127.0.0.1\n"
                          "BasicAuth " +
                          user + " " + password + "\nLogFile \"" + log_ + "\"\nLogLevel Connect\n");
    pid_ = fork();
    if (pid_ == 0) {
      execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !Accepts(port_); ++i) usleep(50000);
  }
  ~Tinyproxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  bool ok() const { return pid_ > 0 && Accepts(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& log() const { return log_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
