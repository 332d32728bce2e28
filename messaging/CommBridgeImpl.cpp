#include "messaging/CommBridgeImpl.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/utils/FormatString.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilityLog.h"

using CommunicationBridge::CBPacket;
using CommunicationBridge::CBPacketHeader;
using CommunicationBridge::kCBAux;
using CommunicationBridge::kCBMaxDataLength;

namespace {

// End-of-file reads tolerated before the first header: about 5 s at one per
// 5 ms for the other side to open its write end.
constexpr int kEndOfFileTolerance = 1000;
constexpr int kWriteSleepBudget = 3000;  // 10 ms sleeps per buffer, about 30 s
constexpr char kWriteFailedText[] = "Error in sending the data to the pipe";
constexpr unsigned int kOpenTryMs = 500;

// The bridge reports as a foundation utility does (sub-domain "KIVOUtils",
// component "CommBridge"), through the utilities' hook, not LogComponent.
void Log(kivo::Log_Level level, const char* format, ...) KIVO_PRINTF(2, 3);
void Log(kivo::Log_Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = KIVOUtils::FormatStringV(format, args);
  va_end(args);
  KIVOUtils::UtilityLog(nullptr, level, "CommBridge", "%s", line.c_str());
}

void SleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string NewGuid() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return guid;
}

// The name becomes one file name in /tmp: no path separators, no NUL.
bool IsPlainName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The user who asked for this process's elevation: PKEXEC_UID, which pkexec
// and the helper tool set to their caller, else SUDO_USER. Only these count:
// the platform facts may name a console user, but anyone may write them.
// False when neither names a user the user database knows.
bool RequestingUser(uid_t& uid, gid_t& gid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const char* pkexecUid = std::getenv("PKEXEC_UID");
  const char* sudoUser = std::getenv("SUDO_USER");
  if (pkexecUid != nullptr && *pkexecUid != '\0') {
    const char* end = pkexecUid + std::strlen(pkexecUid);
    unsigned long value = 0;
    const auto [next, error] = std::from_chars(pkexecUid, end, value);
    if (error != std::errc() || next != end || value != static_cast<uid_t>(value)) return false;
    if (getpwuid_r(static_cast<uid_t>(value), &entry, buffer.data(), buffer.size(), &found) != 0)
      return false;
  } else if (sudoUser != nullptr && *sudoUser != '\0') {
    if (getpwnam_r(sudoUser, &entry, buffer.data(), buffer.size(), &found) != 0) return false;
  }
  if (found == nullptr) return false;
  uid = found->pw_uid;
  gid = found->pw_gid;
  return true;
}

// Only a FIFO closed to group and others may carry packets, and only one of
// this user; root, the elevated child whose parent may have made the pipes,
// takes those of root and of the user who asked for the elevation. The
// channel name is on the child's command line for every user to read:
// anything else under it in the shared /tmp may have been planted to read or
// feed the channel.
bool IsTrustedPipe(const std::string& path, const struct stat& info) {
  const uid_t self = geteuid();
  bool trustedOwner = info.st_uid == self;
  uid_t requester = 0;
  gid_t group = 0;
  if (!trustedOwner && self == 0)
    trustedOwner = RequestingUser(requester, group) && info.st_uid == requester;
  if (S_ISFIFO(info.st_mode) && (info.st_mode & 077) == 0 && trustedOwner) return true;
  Log(kivo::ERROR,
      "Refusing pipe %s (owner %u, mode %o): not a FIFO of a trusted owner closed to group and "
      "others.",
      path.c_str(), static_cast<unsigned int>(info.st_uid),
      static_cast<unsigned int>(info.st_mode));
  return false;
}

// An elevated process may be the first of a channel to make its pipes: they
// go to the user who asked for the elevation, whose process trusts only its
// own pipes. By path: only root may rename or remove root's file in the
// sticky /tmp.
void GiveToRequestingUser(const std::string& path) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (geteuid() != 0 || !RequestingUser(uid, gid) || uid == 0) return;
  if (lchown(path.c_str(), uid, gid) != 0)
    Log(kivo::WARN, "Pipe %s could not be given to user %u, errno = %i", path.c_str(),
        static_cast<unsigned int>(uid), errno);
}

// Creates the FIFO at `path` (mode 0600) or looks at the one already there.
// False (logged) when it cannot be created or is plainly not to be trusted:
// a planted write pipe would otherwise be found out only once it has a
// reader. What the descriptor shows after the open decides.
bool PreparePipe(const std::string& path, bool isWritePipe) {
  struct stat info {};
  const int accessCode = lstat(path.c_str(), &info);
  if (accessCode != 0) {
    const int mkfifoCode = mkfifo(path.c_str(), 0600);
    if (mkfifoCode == 0) {
      GiveToRequestingUser(path);
      return true;
    }
    const int error = errno;
    if (error != EEXIST || lstat(path.c_str(), &info) != 0) {
      if (isWritePipe)
        Log(kivo::ERROR,
            "Creating write pipe failed with access code %i and mkfifo code %i, errno = %i",
            accessCode, mkfifoCode, error);
      else
        Log(kivo::ERROR,
            "Creating read pipe failed with access code %i & mkfifo code %i, errno = %i",
            accessCode, mkfifoCode, error);
      return false;
    }
  }
  Log(kivo::INFO, isWritePipe ? "Write pipe already exists." : "Read pipe already exists.");
  return IsTrustedPipe(path, info);
}

// What was opened, whatever the path held before, decides: the open follows
// no link and does not wait, so nothing planted is used before this check.
bool IsTrustedDescriptor(int fd, const std::string& path) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return IsTrustedPipe(path, info);
}

int OpenPipe(const std::string& path, int access) {
  return open(path.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the read end; it stays non-blocking, the listener pausing on its own.
// The descriptor, or -1 (logged).
int OpenReadEnd(const std::string& path) {
  const int fd = OpenPipe(path, O_RDONLY);
  const int error = errno;
  Log(kivo::TRACE, "Opening read pipe returned status %i", fd);
  if (fd < 0) {
    Log(kivo::ERROR, "Opening read pipe failed with return code %i, errno = %i", fd, error);
    return -1;
  }
  if (!IsTrustedDescriptor(fd, path)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the write end in tries 500 ms apart, which succeed once the other
// side reads; the tries stop early once `otherSideEnded` says nobody will.
// 0 with `fd` set; 4 no reader in time; -6 any other failure.
template <typename Ended>
int OpenWriteEnd(const std::string& path, bool wait, unsigned int timeoutMs, Ended otherSideEnded,
                 int& fd) {
  const unsigned int tries = wait ? timeoutMs / kOpenTryMs : 1;
  fd = -1;
  for (unsigned int i = 0; i < tries && fd < 0; ++i) {
    fd = OpenPipe(path, O_WRONLY);
    if (fd < 0 && errno != ENXIO) {
      Log(kivo::ERROR, "Opening write pipe failed with errno %i", errno);
      return -6;
    }
    if (fd < 0 && otherSideEnded()) {
      Log(kivo::WARN, "The process on the other side of pipe %s has ended.", path.c_str());
      break;
    }
    SleepMs(kOpenTryMs);
  }
  Log(kivo::TRACE, "Opening write pipe returned status %i", fd);
  if (fd < 0) {
    Log(kivo::ERROR, "Opening write pipe failed. Errno couldn't be determined.");
    return 4;
  }
  if (!IsTrustedDescriptor(fd, path)) {
    close(fd);
    fd = -1;
    return -6;
  }
  return 0;
}

}  // namespace

CommBridgeImpl::CommBridgeImpl()
    : lockName_("vor.CB.PipeDataTransfer" + NewGuid()), bridgeLock_(lockName_) {}

CommBridgeImpl::~CommBridgeImpl() {
  bool listenerLeft = false;
  {
    std::lock_guard<std::mutex> hold(threadLock_);
    listenerLeft = hasListener_;
  }
  if (connected_ || listenerLeft) closeBridge();
}

int CommBridgeImpl::initCommBridge(CommunicationBridge::PipeContext context,
                                   const std::string& name, bool wait, unsigned int timeoutMs,
                                   NotifyCallback callback, void* callbackContext) {
  Log(kivo::TRACE, "Inside initCommBridge, creating pipe %s", name.c_str());
  KIVOUtils::AutoAcquireCriticalSection hold(bridgeLock_);
  if (callback != nullptr) setCallback(callback, callbackContext);
  if (connected_) {
    Log(kivo::INFO, "Pipe already initialized.");
    return 5;
  }
  if (name.empty()) {
    Log(kivo::WARN, "Pipe name is empty.");
    return -7;
  }
  if (!IsPlainName(name)) {
    Log(kivo::WARN, "Pipe name %s is not a plain file name.", name.c_str());
    return -7;
  }
  if (context < CommunicationBridge::PipeContextParent ||
      context > CommunicationBridge::PipeContextChildSpare) {
    Log(kivo::WARN, "Pipe context is invalid with value %i", static_cast<int>(context));
    return -7;
  }
  // A listener that ended on its own (the other side closed) is joined
  // before the next one starts.
  joinListener();

  pipeBasePath_ = "/tmp/" + name;
  const bool readsIn = context <= CommunicationBridge::PipeContextParentSpare;
  const std::string readPath = pipeBasePath_ + (readsIn ? "_IN" : "_OUT");
  const std::string writePath = pipeBasePath_ + (readsIn ? "_OUT" : "_IN");
  if (!PreparePipe(writePath, true) || !PreparePipe(readPath, false)) return -6;
  const int readFd = OpenReadEnd(readPath);
  if (readFd < 0) return -6;
  int writeFd = -1;
  const int opened = OpenWriteEnd(
      writePath, wait, timeoutMs, [this] { return otherSideEnded() || (giveUp_ && giveUp_()); },
      writeFd);
  if (opened != 0) {
    close(readFd);
    return opened;
  }
  {
    std::lock_guard<std::mutex> descriptors(descriptorLock_);
    readFd_ = readFd;
    writeFd_ = writeFd;
    connected_ = true;
    writeFailed_ = false;
  }
  queue_.clearQueue();
  // A write to a pipe without reader then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  listening_ = true;
  const int status = startListener();
  if (status != 0) {
    Log(kivo::ERROR, "Creating new thread for read pipe failed with status %i.", status);
    listening_ = false;
    closeBridge();
    return -6;
  }
  return 0;
}

int CommBridgeImpl::CBWritePacket(const CBPacket& packet) {
  KIVOUtils::AutoAcquireCriticalSection hold(bridgeLock_);
  if (!connected_ || writeFailed_) {
    Log(kivo::WARN, "Pipe %i not initialized, aborting write.", descriptor(writeFd_));
    return -4;
  }
  // Compared before adding the NUL so that no size can wrap.
  if (packet.data.size() >= kCBMaxDataLength) {
    const size_t size = std::min<size_t>(packet.data.size(), INT_MAX - 1) + 1;
    Log(kivo::WARN, "Data size %i is larger than max buffer size, aborting write.",
        static_cast<int>(size));
    return 2;
  }
  const auto length = static_cast<uint32_t>(packet.data.size() + 1);
  const int fd = descriptor(writeFd_);
  if (fd == -1) {
    Log(kivo::WARN, "Out pipe handle is invalid, aborting write.");
    return -1;
  }
  const CBPacketHeader header{packet.id, packet.aux, length};
  const int headerResult = writeAll(fd, reinterpret_cast<const char*>(&header), sizeof header);
  if (headerResult != 0) {
    Log(kivo::WARN, "Writing info packet to pipe failed with error code %i", headerResult);
    // Nothing of the packet went out: the channel is still in step.
    if (headerResult == 3) return 3;
  } else {
    const int dataResult = writeAll(fd, packet.data.c_str(), length);
    if (dataResult == 0) return 0;
    Log(kivo::WARN, "Writing data packet to pipe failed with error code %i", dataResult);
  }
  endAfterFailedWrite();
  return -1;
}

// A write fails once the other side is gone, and it may have sent its last
// packets just before it went (an elevated child ends right after its last
// state block): those are still in the read pipe. The listener reads them
// first and then queues the error packet; without a listener it is queued
// at once.
void CommBridgeImpl::endAfterFailedWrite() {
  int writeFd = -1;
  {
    std::lock_guard<std::mutex> descriptors(descriptorLock_);
    writeFd = std::exchange(writeFd_, -1);
    if (writeFd != -1) close(writeFd);
    writeFailed_ = true;
  }
  if (writeFd != -1) Log(kivo::TRACE, "Closing outPipe %i", writeFd);
  if (listening_) return;
  insertErrorPacket(kWriteFailedText);
  closePipes();
}

int CommBridgeImpl::CBReadPacket(CBPacket& packet) {
  if (queue_.pop(packet)) return 0;
  {
    // The error packet is queued in the step that clears the flag
    // (insertErrorPacket): connected, it is still to come; not, it is queued.
    std::lock_guard<std::mutex> descriptors(descriptorLock_);
    if (connected_) {
      packet = CBPacket{CommunicationBridge::kCBNoPacketId, kCBAux, 0, ""};
      return 1;
    }
  }
  return queue_.pop(packet) ? 0 : -4;
}

int CommBridgeImpl::closeBridge() {
  Log(kivo::TRACE, "Inside closeBridge");
  listening_ = false;
  closePipes();
  Log(kivo::TRACE, "All pipes closed properly");
  return joinListener();
}

bool CommBridgeImpl::closePipes() {
  int writeFd = -1;
  int readFd = -1;
  {
    std::lock_guard<std::mutex> descriptors(descriptorLock_);
    writeFd = std::exchange(writeFd_, -1);
    readFd = std::exchange(readFd_, -1);
    connected_ = false;
    if (writeFd != -1) close(writeFd);
    if (readFd != -1) close(readFd);
  }
  if (writeFd != -1) Log(kivo::TRACE, "Closing outPipe %i", writeFd);
  if (readFd != -1) Log(kivo::TRACE, "Closing inPipe %i", readFd);
  return true;
}

bool CommBridgeImpl::createPipes(const std::string& name) {
  if (name.empty() || !IsPlainName(name)) {
    Log(kivo::WARN, "Pipe name %s is not a plain file name.", name.c_str());
    return false;
  }
  const std::string base = "/tmp/" + name;
  return PreparePipe(base + "_OUT", true) && PreparePipe(base + "_IN", false);
}

// By path, after a look that follows no link: in the sticky /tmp nobody but
// the owner (or root) may replace a file between the look and the unlink,
// and the unlink removes a link itself, never what it points to.
void CommBridgeImpl::removePipes(const std::string& name) {
  if (name.empty() || !IsPlainName(name)) return;
  for (const char* end : {"_IN", "_OUT"}) {
    const std::string path = "/tmp/" + name + end;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !IsTrustedPipe(path, info)) continue;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      Log(kivo::WARN, "Removing pipe %s failed, errno = %i", path.c_str(), errno);
  }
}

void CommBridgeImpl::watchOtherSide(pid_t pid) {
  std::lock_guard<std::mutex> hold(watchLock_);
  otherSide_ = platform::ProcessWatch(pid);
}

void CommBridgeImpl::stopWaitingWhen(std::function<bool()> giveUp) { giveUp_ = std::move(giveUp); }

bool CommBridgeImpl::otherSideEnded() {
  std::lock_guard<std::mutex> hold(watchLock_);
  return otherSide_.ended();
}

void CommBridgeImpl::insertErrorPacket(const std::string& text) {
  {
    std::lock_guard<std::mutex> descriptors(descriptorLock_);
    queue_.pushPastBounds(CBPacket{CommunicationBridge::kCBErrorPacketId, kCBAux,
                                   static_cast<uint32_t>(text.size() + 1), text});
    connected_ = false;
  }
  notify();
}

bool CommBridgeImpl::pushPacket(const CBPacket& packet) {
  if (!queue_.push(packet)) return false;
  notify();
  return true;
}

void* CommBridgeImpl::listenerThread(void* self) {
  static_cast<CommBridgeImpl*>(self)->mac_listenerThread();
  return nullptr;
}

void CommBridgeImpl::mac_listenerThread() {
  if (!listening_) return;
  int endOfFileCount = 0;
  for (;;) {
    CBPacketHeader header{};
    std::string text;
    int error = 0;
    ReadOutcome outcome = readHeader(header, endOfFileCount, error);
    if (outcome == ReadOutcome::Packet) outcome = readBody(header.length, text, error);
    if (outcome == ReadOutcome::Packet) {
      const auto length = static_cast<uint32_t>(text.size() + 1);
      if (pushPacket(CBPacket{header.id, header.aux, length, std::move(text)})) continue;
      // No peer of ours gets this far ahead of the owner: what it sent goes,
      // so that the owner sees the error packet next, and the channel with it.
      Log(kivo::WARN, "Pipe %i sent more than the queue holds, dropping its packets.",
          descriptor(readFd_));
      queue_.clearQueue();
      outcome = ReadOutcome::Closed;
    }
    // Stopped by the owner: nothing to report.
    if (outcome == ReadOutcome::Stopped || !listenerShouldRun()) return;
    const int fd = descriptor(readFd_);
    if (outcome == ReadOutcome::Drained) {
      insertErrorPacket(kWriteFailedText);
    } else if (outcome == ReadOutcome::Closed) {
      Log(kivo::INFO, "Pipe %i is closed on other end or is invalid", fd);
      insertErrorPacket("Pipe is closed on other end or is invalid");
    } else {
      if (outcome == ReadOutcome::HeaderError)
        Log(kivo::WARN, "Error in reading packet info from the pipe %i, errno = %i", fd, error);
      else
        Log(kivo::WARN, "Error in reading packet buffer from the pipe %i, errno = %i", fd, error);
      insertErrorPacket("Error in reading data from the pipe");
    }
    closePipes();
    return;
  }
}

CommBridgeImpl::ReadOutcome CommBridgeImpl::readHeader(CBPacketHeader& header, int& endOfFileCount,
                                                       int& error) {
  for (;;) {
    if (!listenerShouldRun()) return ReadOutcome::Stopped;
    SleepMs(5);
    const ssize_t got = readPipe(&header, sizeof header);
    if (got == static_cast<ssize_t>(sizeof header)) {
      // A length of 0 would make the body read an end of file.
      if (header.length == 0 || header.length > kCBMaxDataLength) return ReadOutcome::Closed;
      endOfFileCount = kEndOfFileTolerance;
      return ReadOutcome::Packet;
    }
    if (got > 0) return ReadOutcome::Closed;  // a header cut short
    if (got == 0) {
      // No writer on the other side (yet).
      if (endOfFileCount >= kEndOfFileTolerance || writeFailed_ || otherSideEnded())
        return ReadOutcome::Closed;
      ++endOfFileCount;
      continue;
    }
    error = errno;
    if (!listenerShouldRun()) return ReadOutcome::Stopped;
    if (error == EAGAIN && writeFailed_) return ReadOutcome::Drained;
    if (error != EAGAIN && error != EINTR) return ReadOutcome::HeaderError;
  }
}

CommBridgeImpl::ReadOutcome CommBridgeImpl::readBody(uint32_t length, std::string& text,
                                                     int& error) {
  std::string body(length, '\0');  // length already checked against kCBMaxDataLength
  size_t filled = 0;
  while (filled < length) {
    if (!listenerShouldRun()) return ReadOutcome::Stopped;
    const ssize_t got = readPipe(&body[filled], length - filled);
    if (got > 0) {
      filled += static_cast<size_t>(got);
      if (filled < length) std::this_thread::sleep_for(std::chrono::microseconds(500));
      continue;
    }
    if (got == 0) return ReadOutcome::Closed;
    error = errno;
    if (!listenerShouldRun()) return ReadOutcome::Stopped;
    if (error == EAGAIN) {
      // The writer is still there: wait a little for the rest, then look at
      // the flags again, so that closeBridge never waits on the other side.
      pollfd readable{descriptor(readFd_), POLLIN, 0};
      if (readable.fd >= 0) poll(&readable, 1, 5);
      continue;
    }
    if (error != EINTR) return ReadOutcome::BodyError;
  }
  const size_t end = body.find('\0');
  if (end != std::string::npos) body.resize(end);
  text = std::move(body);
  return ReadOutcome::Packet;
}

int CommBridgeImpl::startListener() {
  std::lock_guard<std::mutex> hold(threadLock_);
  const int status = pthread_create(&listener_, nullptr, &CommBridgeImpl::listenerThread, this);
  hasListener_ = status == 0;
  return status;
}

int CommBridgeImpl::joinListener() {
  pthread_t thread{};
  {
    std::lock_guard<std::mutex> hold(threadLock_);
    if (!hasListener_) return 0;
    thread = listener_;
    listener_ = pthread_t{};
    hasListener_ = false;
  }
  const int status = pthread_join(thread, nullptr);
  if (status != 0) {
    Log(kivo::WARN, "pthread_join failed with return code %i", status);
    return -3;
  }
  return 0;
}

void CommBridgeImpl::setCallback(NotifyCallback callback, void* context) {
  std::lock_guard<std::mutex> hold(callbackLock_);
  callback_ = callback;
  callbackContext_ = context;
}

void CommBridgeImpl::notify() {
  NotifyCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> hold(callbackLock_);
    callback = callback_;
    context = callbackContext_;
  }
  if (callback != nullptr) callback(context);
}

ssize_t CommBridgeImpl::readPipe(void* buffer, size_t size) {
  std::lock_guard<std::mutex> hold(descriptorLock_);
  if (readFd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return read(readFd_, buffer, size);
}

ssize_t CommBridgeImpl::writePipe(int fd, const void* buffer, size_t size) {
  std::lock_guard<std::mutex> hold(descriptorLock_);
  if (fd < 0 || fd != writeFd_) {
    errno = EBADF;
    return -1;
  }
  return write(fd, buffer, size);
}

int CommBridgeImpl::writeAll(int fd, const char* buffer, size_t size) {
  int sleepsLeft = kWriteSleepBudget;
  size_t written = 0;
  while (written < size) {
    const ssize_t put = writePipe(fd, buffer + written, size - written);
    const int error = errno;
    if (put < 0 && error == EINTR) continue;
    if (put < 0 && error != EAGAIN) {
      Log(kivo::WARN, "Aborting write on pipe %i , errno: %i", fd, error);
      return -1;
    }
    if (put == 0) {
      Log(kivo::WARN, "Aborting write on pipe %i , pipe closed on other end.", fd);
      return -1;
    }
    if (put > 0) written += static_cast<size_t>(put);
    if (written == size) break;
    // The pipe is full: the other side has not read yet.
    if (sleepsLeft-- == 0) {
      Log(kivo::WARN, "Aborting write on pipe %i , max tries exceeded", fd);
      return 3;
    }
    SleepMs(10);
  }
  return 0;
}

int CommBridgeImpl::descriptor(const int& which) {
  std::lock_guard<std::mutex> hold(descriptorLock_);
  return which;
}
