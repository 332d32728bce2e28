// The privileged helper tool "com.oravo.oqv.installer.v2": performs
// "createProcess" requests (CreateProcessAction) as root for the local
// processes it trusts (TrustedCaller) that connect to its socket,
// "/var/run/<label>.socket" below the root folder (QUORVANE_ROOT), and keeps
// its pid file "/var/run/<label>.pid" beside it while it serves.
//
//   com.oravo.oqv.installer.v2 [--idle-seconds=N] [--bless]
//
// It listens, then goes on in the background and exits 0 once the socket
// answers (at once when another instance answers there already; 1 when it
// cannot listen) and the private image copies that ended instances left,
// and nothing runs from, are gone. The background process ends after N
// seconds without serving anyone (default 300, 1 to 86400; HelperToolServer
// says what counts), or on SIGTERM or SIGINT, also while it waits for a
// process it started, removing its socket and pid file.
// --bless: first installs itself, with its signature, as
// "/Library/PrivilegedHelperTools/<label>" below the root folder, and serves
// from that copy unless an instance answers already; 1 when the copy cannot
// be made or does not verify as the maker's.
// An unknown option exits 64.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/RootPath.h"
#include "peers/helper-tool/HelperToolInstall.h"
#include "peers/helper-tool/HelperToolServer.h"
#include "peers/helper-tool/InstallerImage.h"
#include "platform/xpc/ServiceSocket.h"

namespace {

constexpr char kLabel[] = "com.oravo.oqv.installer.v2";
constexpr char kIdleOption[] = "--idle-seconds=";
constexpr int64_t kDefaultIdleSeconds = 300;
constexpr int64_t kMostIdleSeconds = 86400;
constexpr int kUsage = 64;

volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

struct Options {
  int64_t idleSeconds = kDefaultIdleSeconds;
  bool bless = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--bless") {
      options.bless = true;
      continue;
    }
    if (option.rfind(kIdleOption, 0) != 0) return false;
    const char* first = option.c_str() + sizeof kIdleOption - 1;
    const char* last = option.c_str() + option.size();
    const auto [end, error] = std::from_chars(first, last, options.idleSeconds);
    if (error != std::errc() || end != last || options.idleSeconds < 1 ||
        options.idleSeconds > kMostIdleSeconds)
      return false;
  }
  return true;
}

// Closes every descriptor from 3 up except `keep`, so none the starter held
// stays open in the background (a test runner waits for its pipes to close).
void CloseOtherDescriptors(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned first = 3;
  for (const int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < first) continue;
    if (static_cast<unsigned>(fd) > first) close_range(first, static_cast<unsigned>(fd) - 1, 0);
    first = static_cast<unsigned>(fd) + 1;
  }
  close_range(first, ~0U, 0);
}

void DetachFromStarter(int listener, int readyPipe) {
  setsid();
  (void)!chdir("/");
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int stream = 0; stream <= 2 && null >= 0; ++stream) dup2(null, stream);
  CloseOtherDescriptors({listener, readyPipe});
}

// Serves in this (background) process until idle or stopped.
void Serve(platform::ScopedFd listener, int64_t idleSeconds) {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Held back except while waiting, so a stop is never missed between checks.
  sigset_t stops, waitMask;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  HelperToolServer(std::move(listener), std::chrono::seconds(idleSeconds)).Run(waitMask, g_stop);
}

// The starting process's exit code: 0 once the background one says it serves.
int WaitUntilServing(int readyPipe) {
  char byte = 0;
  ssize_t count;
  do {
    count = read(readyPipe, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count == 1 ? 0 : 1;
}

// Listens, and forks the serving process; answers the starting one's exit code.
int StartServing(int64_t idleSeconds) {
  const std::string socketPath =
      KIVOUtils::RootPath::Map(platform::ServiceSocket::Location(kLabel));
  const std::string pidPath = KIVOUtils::RootPath::Map(std::string("/var/run/") + kLabel + ".pid");
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path(), ignored);
  platform::ScopedFd listener;
  int error = 0;
  if (!platform::ServiceSocket::Listen(socketPath, listener, error)) {
    if (error == EADDRINUSE && platform::ServiceSocket::Answers(socketPath)) return 0;
    std::fprintf(stderr, "%s: cannot listen at %s: %s\n", kLabel, socketPath.c_str(),
                 std::strerror(error));
    return 1;
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return 1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    return pid < 0 ? 1 : WaitUntilServing(ready[0]);
  }
  close(ready[0]);
  DetachFromStarter(listener.get(), ready[1]);
  if (!KIVOUtils::FileUtils::CreateFileWithContentAtPath(pidPath, std::to_string(getpid()) + "\n"))
    _exit(1);
  // The image copies an instance that was killed left go before this one serves.
  InstallerImage::RemoveLeftovers();
  (void)!write(ready[1], "R", 1);
  close(ready[1]);
  Serve(std::move(listener), idleSeconds);
  unlink(socketPath.c_str());
  unlink(pidPath.c_str());
  return 0;
}

int Bless(const Options& options) {
  const std::string installed =
      KIVOUtils::RootPath::Map(std::string("/Library/PrivilegedHelperTools/") + kLabel);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(installed).parent_path(), ignored);
  if (!HelperToolInstall::InstallSelf(installed)) {
    std::fprintf(stderr, "%s: cannot install at %s\n", kLabel, installed.c_str());
    return 1;
  }
  if (platform::ServiceSocket::Answers(
          KIVOUtils::RootPath::Map(platform::ServiceSocket::Location(kLabel))))
    return 0;
  const std::string idle = kIdleOption + std::to_string(options.idleSeconds);
  char* const argv[] = {const_cast<char*>(installed.c_str()), const_cast<char*>(idle.c_str()),
                        nullptr};
  execv(installed.c_str(), argv);
  std::fprintf(stderr, "%s: cannot start %s: %s\n", kLabel, installed.c_str(),
               std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Always root: makes nothing that group or others may write, whatever
  // umask it was started with.
  umask(022);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--idle-seconds=N] [--bless]\n", kLabel);
    return kUsage;
  }
  return options.bless ? Bless(options) : StartServing(options.idleSeconds);
}
