#pragma once

#include <cstddef>
#include <deque>

#include "messaging/CommunicationBridge.h"

// First-in first-out queue of bridge packets, bounded so that a peer that
// sends faster than the owner reads cannot make this process hold without
// limit. Every operation of every queue runs under one process-wide lock
// ("vor.CB.messageQueue"), so any thread may call any of them.
class MsgQueue {
 public:
  // The owner takes one packet per 100 ms and the installer's senders send
  // only on a change: a few hundred packets in a whole run. 4096 packets
  // (almost seven minutes of reading) or 16 MiB of text (forty texts of the
  // largest size) is far beyond any backlog of theirs, and little to hold.
  static constexpr size_t kMaxPackets = 4096;
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  // Holds at most `maxPackets` packets and `maxBytes` bytes of text.
  explicit MsgQueue(size_t maxPackets = kMaxPackets, size_t maxBytes = kMaxBytes);

  // Appends a copy and answers true; false, and nothing queued, when the
  // packet would take the queue past either bound.
  [[nodiscard]] bool push(const CommunicationBridge::CBPacket& packet);
  // Appends a copy whatever the bounds: for the bridge's own error packets,
  // at most one per failure, which must never be lost.
  void pushPastBounds(const CommunicationBridge::CBPacket& packet);
  // Moves the oldest packet into `packet` and answers true; false when empty,
  // `packet` then unchanged.
  bool pop(CommunicationBridge::CBPacket& packet);
  void clearQueue();

 private:
  const size_t maxPackets_;
  const size_t maxBytes_;
  // Both guarded by the process-wide lock.
  std::deque<CommunicationBridge::CBPacket> packets_;
  size_t bytes_ = 0;  // the sum of the queued texts' sizes
};
