#pragma once

// What a local user floods the helper tool with, to take it from the others:
// connections that never finish their request, connections by the hundred,
// and a program of a size they pick with the maker's signature beside it;
// and what a test reads of the helper tool meanwhile.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/ScopedFd.h"
#include "platform/xpc/MessageFrame.h"

namespace testing_support {

// Connects to the socket at `path` without waiting on a full backlog: invalid
// when the connection was not made at once.
inline platform::ScopedFd ConnectNow(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.data(), path.size());
  platform::ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid() ||
      connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  return fd;
}

// Up to `count` connections to the socket at `path`, made within `bound`
// (trying again while the backlog is full), held.
inline std::vector<platform::ScopedFd> OpenConnections(const std::string& path, size_t count,
                                                       std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<platform::ScopedFd> connections;
  while (connections.size() < count && std::chrono::steady_clock::now() < deadline) {
    platform::ScopedFd connection = ConnectNow(path);
    if (connection.valid())
      connections.push_back(std::move(connection));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return connections;
}

// Makes up to `count` connections to the socket at `path` and sends on each,
// in turns, all within `bound`, the header of a request as long as requests
// get and all of the request but its last byte: what a caller who never ends
// a request would have the helper tool hold. Answers the connections the
// helper tool has not closed.
inline std::vector<platform::ScopedFd> SendUnfinishedRequests(const std::string& path, size_t count,
                                                              std::chrono::milliseconds bound) {
  using platform::MessageFrame;
  std::string announced(MessageFrame::kHeaderSize, '\0');
  for (uint32_t i = 0; i < MessageFrame::kHeaderSize; ++i)
    announced[i] = static_cast<char>((MessageFrame::kMaxLength >> (24 - 8 * i)) & 0xff);
  const size_t total = MessageFrame::kHeaderSize + MessageFrame::kMaxLength - 1;
  const std::string filler(64 * 1024, 'x');
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<platform::ScopedFd> connections = OpenConnections(path, count, bound);
  std::vector<size_t> sent(connections.size(), 0);
  for (;;) {
    std::vector<pollfd> writable;
    for (size_t i = 0; i < connections.size(); ++i)
      if (connections[i].valid() && sent[i] < total)
        writable.push_back({connections[i].get(), POLLOUT, 0});
    if (writable.empty() || std::chrono::steady_clock::now() >= deadline) break;
    if (poll(writable.data(), writable.size(), 100) <= 0) continue;
    for (size_t i = 0; i < connections.size(); ++i) {
      if (!connections[i].valid() || sent[i] >= total) continue;
      const std::string& bytes = sent[i] < announced.size() ? announced : filler;
      const size_t offset = sent[i] < announced.size() ? sent[i] : 0;
      const size_t room = std::min(bytes.size() - offset, total - sent[i]);
      const ssize_t written =
          send(connections[i].get(), bytes.data() + offset, room, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (written > 0)
        sent[i] += static_cast<size_t>(written);
      else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        connections[i].reset();  // the helper tool closed it
    }
  }
  std::vector<platform::ScopedFd> open;
  for (platform::ScopedFd& connection : connections)
    if (connection.valid()) open.push_back(std::move(connection));
  return open;
}

// Waits up to `bound` for the other end to close each of `connections`,
// reading and dropping what comes; how many it left open.
inline size_t LeftOpen(std::vector<platform::ScopedFd>& connections,
                       std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::vector<pollfd> entries;
    for (const platform::ScopedFd& connection : connections)
      if (connection.valid()) entries.push_back({connection.get(), POLLIN, 0});
    if (entries.empty() || std::chrono::steady_clock::now() >= deadline) return entries.size();
    if (poll(entries.data(), entries.size(), 100) <= 0) continue;
    for (platform::ScopedFd& connection : connections) {
      char dropped[4096];
      if (!connection.valid()) continue;
      const ssize_t count = recv(connection.get(), dropped, sizeof dropped, MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) connection.reset();
    }
  }
}

// A copy at `path` of the signed program `program`, its signature beside it,
// made `size` bytes long by a hole at its end: a program as large as its
// user likes that takes no room, whose signature names the maker.
inline void MakeHugeCopy(const std::string& program, const std::string& path, off_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(program, path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(program + ".sig", path + ".sig",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

// The CPU time the process `pid` has taken, all its threads, in clock ticks;
// -1 when it cannot be read.
inline long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command, which may hold blanks: state is the third.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long user = -1, system = -1;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::atol(field.c_str());
    if (number == 15) system = std::atol(field.c_str());
  }
  return user < 0 || system < 0 ? -1 : user + system;
}

// A line "<name>: <n> kB" of /proc/<pid>/status, in bytes; 0 when missing.
inline size_t StatusBytes(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1)) * 1024;
  return 0;
}

// How many descriptors the process `pid` holds.
inline size_t OpenDescriptors(pid_t pid) {
  std::error_code error;
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

// Runs `program` with `arguments`, its descriptors limited to `openFiles`,
// as a daemon's manager would (launchd gives 256); its exit status, or -1.
inline int RunWithDescriptorLimit(const std::string& program,
                                  const std::vector<std::string>& arguments, rlim_t openFiles) {
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{openFiles, openFiles};
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing_support
