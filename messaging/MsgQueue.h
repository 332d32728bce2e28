#pragma once

#include <deque>

#include "messaging/CommunicationBridge.h"

// First-in first-out queue of bridge packets. Every operation of every queue
// runs under one process-wide lock ("vor.CB.messageQueue"), so any thread may
// call any of them.
class MsgQueue {
 public:
  // Appends a copy. Always true.
  bool push(const CommunicationBridge::CBPacket& packet);
  // Moves the oldest packet into `packet` and answers true; false when empty,
  // `packet` then unchanged.
  bool pop(CommunicationBridge::CBPacket& packet);
  void clearQueue();

 private:
  std::deque<CommunicationBridge::CBPacket> packets_;  // guarded by the process-wide lock
};
