#include "platform/xpc/ServiceSocket.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr int kBacklog = 16;
// Linux 6.5 gives the pidfd of the process that connected; older headers lack the name.
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

// The address of `path`; false (ENAMETOOLONG) when it does not fit with its NUL.
bool MakeAddress(const std::string& path, sockaddr_un& address, int& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = path.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Removes a socket file nobody answers on; anything else at the path stays.
bool RemoveStaleSocket(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  if (ServiceSocket::Answers(path)) return false;
  return unlink(path.c_str()) == 0;
}

// The supplementary groups of the process that connected; none when the
// kernel cannot tell them (before Linux 4.13).
std::vector<uint32_t> PeerGroups(int connection) {
  std::vector<gid_t> groups(64);
  for (int tries = 0; tries < 2; ++tries) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return {groups.begin(), groups.end()};
    }
    // ERANGE: `length` says how much room they need.
    if (errno != ERANGE) break;
    groups.resize(length / sizeof(gid_t));
  }
  return {};
}

// The pidfd of the process that connected, none when it has ended; on
// kernels that do not know the option, one taken by its pid now, which names
// it unless it ended before the accept and its pid was taken again.
ScopedFd PeerProcess(int connection, pid_t pid) {
  int fd = -1;
  socklen_t length = sizeof fd;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) == 0) return ScopedFd(fd);
  return ScopedFd(
      errno == ENOPROTOOPT && pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1);
}

}  // namespace

std::string ServiceSocket::Location(const std::string& serviceName) {
  return "/var/run/" + serviceName + ".socket";
}

ServiceSocket::ConnectResult ServiceSocket::Connect(const std::string& path, ScopedFd& connection,
                                                    int& error) {
  connection.reset();
  sockaddr_un address;
  if (!MakeAddress(path, address, error)) return ConnectResult::kCannotMake;
  ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = errno;
    return ConnectResult::kCannotMake;
  }
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    return ConnectResult::kNoService;
  }
  connection = std::move(fd);
  return ConnectResult::kConnected;
}

bool ServiceSocket::Answers(const std::string& path) {
  ScopedFd connection;
  int error = 0;
  return Connect(path, connection, error) == ConnectResult::kConnected;
}

bool ServiceSocket::Listen(const std::string& path, ScopedFd& listener, int& error) {
  sockaddr_un address;
  if (!MakeAddress(path, address, error)) return false;
  ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    error = errno;
    return false;
  }
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (bind(fd.get(), raw, sizeof address) != 0) {
    error = errno;
    if (error != EADDRINUSE || !RemoveStaleSocket(path)) return false;
    if (bind(fd.get(), raw, sizeof address) != 0) {
      error = errno;
      return false;
    }
  }
  // Unelevated processes ask too; the helper checks what they ask for.
  if (chmod(path.c_str(), 0666) != 0 || listen(fd.get(), kBacklog) != 0) {
    error = errno;
    unlink(path.c_str());
    return false;
  }
  listener = std::move(fd);
  return true;
}

bool ServiceSocket::Accept(int listener, ScopedFd& connection, Peer& peer, int& error) {
  int fd;
  do {
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return false;
  }
  ScopedFd accepted(fd);
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    error = errno;
    return false;
  }
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  peer.groups = PeerGroups(fd);
  peer.pid = credentials.pid;
  peer.process = PeerProcess(fd, credentials.pid);
  connection = std::move(accepted);
  return true;
}

bool ServiceSocket::StillRuns(const Peer& peer) {
  return peer.process.valid() &&
         syscall(SYS_pidfd_send_signal, peer.process.get(), 0, nullptr, 0) == 0;
}

}  // namespace platform
