#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/utils/NativeCriticalSection.h"
#include "messaging/CommunicationBridge.h"
#include "messaging/MsgQueue.h"
#include "platform/posix/ProcessWatch.h"

// Carries text packets between two processes over a pair of named pipes,
// "/tmp/<name>_IN" and "/tmp/<name>_OUT". A listener thread reads whole
// packets into a bounded queue (MsgQueue), which the owner polls with
// CBReadPacket; a peer that fills it is an invalid pipe. CBWritePacket writes
// on the caller's thread. Any thread may write; the owner closes the bridge
// (closeBridge) before it is destroyed.
class CommBridgeImpl {
 public:
  using NotifyCallback = void (*)(void* context);

  CommBridgeImpl();
  // Closes the bridge first when it is still open or its listener not joined.
  ~CommBridgeImpl();
  CommBridgeImpl(const CommBridgeImpl&) = delete;
  CommBridgeImpl& operator=(const CommBridgeImpl&) = delete;

  // Creates (or reuses) the two pipes, opens them and starts the listener.
  // 0 connected; 5 already connected (a non-null callback still replaces the
  // stored one); -7 bad name or context; -6 a pipe cannot be created, is not
  // a FIFO closed to group and others and owned by this user (for root: by
  // root or by the user who asked for the elevation, PKEXEC_UID else
  // SUDO_USER), cannot be opened, or the listener cannot start; 4 no reader
  // opened the other pipe within timeoutMs / 500 tries of 500 ms (one try
  // when `wait` is false). `callback` runs after each packet is queued, on
  // the thread that queued it.
  [[nodiscard]] int initCommBridge(CommunicationBridge::PipeContext context,
                                   const std::string& name, bool wait, unsigned int timeoutMs,
                                   NotifyCallback callback, void* callbackContext);
  // Writes the header and the text with its NUL; packet.dataLength is not
  // used. 0 written; -4 not connected; 2 text too long (nothing written);
  // -1 no write descriptor, or a write failed (the bridge is then closed and
  // an error packet queued); 3 the header could not be written within the
  // retry budget (the bridge stays open).
  [[nodiscard]] int CBWritePacket(const CommunicationBridge::CBPacket& packet);
  // 0 a packet was taken; 1 none waiting while connected (`packet` becomes
  // {0xFFFF, 0xFFFF, 0, ""}); -4 none waiting and not connected.
  [[nodiscard]] int CBReadPacket(CommunicationBridge::CBPacket& packet);
  // Stops the listener, closes the pipes and joins the listener, which ends
  // within a few milliseconds whatever the other side does. 0, or -3 when
  // the join failed.
  int closeBridge();
  // Closes both descriptors and clears the connected flag. Always true.
  bool closePipes();
  // Makes the channel's two pipes, or looks at those already there, without
  // opening them. A process that hands the channel name to another process,
  // on a command line every user may read, makes them first: nobody can then
  // plant files of their own under the name. False (logged) when either
  // cannot be made or is not to be trusted.
  [[nodiscard]] bool createPipes(const std::string& name);
  // Removes the channel's two pipes once the channel is over, or its other
  // side will never come: only FIFOs of the owners initCommBridge trusts,
  // never what a link points to. Not while the bridge uses them.
  void removePipes(const std::string& name);
  // The process on the other side of the channel, when known: once it has
  // ended, initCommBridge stops waiting for it to open its end (answer 4)
  // and the listener stops waiting for its first packet. Set before
  // initCommBridge; 0 watches nothing.
  void watchOtherSide(pid_t pid);
  // Asked between initCommBridge's tries to open this side's write end: true
  // stops the wait (answer 4), as the other side's end does. Set on the
  // thread that calls initCommBridge, before it; empty asks nothing.
  void stopWaitingWhen(std::function<bool()> giveUp);
  // Queues {4, 0xFFFF, text length + 1, text}, even past the queue's bounds,
  // and clears the connected flag in the same step, then notifies: the packet
  // ends the connection, so a read that has taken it is answered -4 next,
  // also before the pipes are closed.
  void insertErrorPacket(const std::string& text);
  // Queues the packet and notifies; false, with nothing queued, when the
  // queue is full.
  [[nodiscard]] bool pushPacket(const CommunicationBridge::CBPacket& packet);

 private:
  // Drained: a write failed and everything the other side had sent is read.
  enum class ReadOutcome { Packet, Stopped, Closed, Drained, HeaderError, BodyError };

  static void* listenerThread(void* self);
  void mac_listenerThread();
  ReadOutcome readHeader(CommunicationBridge::CBPacketHeader& header, int& endOfFileCount,
                         int& error);
  ReadOutcome readBody(uint32_t length, std::string& text, int& error);
  bool listenerShouldRun() const { return listening_ && connected_; }
  [[nodiscard]] int startListener();
  int joinListener();
  void setCallback(NotifyCallback callback, void* context);
  void notify();
  // One read or write on the current descriptor, under descriptorLock_; fails
  // with EBADF once the descriptor was closed, so a reused number is never touched.
  ssize_t readPipe(void* buffer, size_t size);
  ssize_t writePipe(int fd, const void* buffer, size_t size);
  int writeAll(int fd, const char* buffer, size_t size);
  void endAfterFailedWrite();
  int descriptor(const int& which);  // readFd_ or writeFd_, read under descriptorLock_
  bool otherSideEnded();

  std::string pipeBasePath_;  // "/tmp/" + channel name
  std::mutex threadLock_;     // guards the two fields below
  pthread_t listener_{};
  bool hasListener_ = false;
  const std::string lockName_;
  // Held by initCommBridge and CBWritePacket: one packet's bytes are never
  // interleaved with another's.
  KIVOUtils::NativeCriticalSection bridgeLock_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> connected_{false};
  // Set when a write failed: no more writes, and the listener ends the
  // channel once it has read what is waiting.
  std::atomic<bool> writeFailed_{false};
  std::mutex callbackLock_;  // guards the two fields below
  NotifyCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;
  MsgQueue queue_;
  std::mutex descriptorLock_;  // guards the two descriptors and each read, write and close
  int readFd_ = -1;
  int writeFd_ = -1;
  std::mutex watchLock_;  // guards otherSide_
  platform::ProcessWatch otherSide_;
  std::function<bool()> giveUp_;
};
