#include "messaging/MsgQueue.h"

#include <utility>

#include "foundation/utils/NativeCriticalSection.h"

namespace {

// Never destroyed: listener threads may still queue while the process exits.
KIVOUtils::NativeCriticalSection& QueueLock() {
  static auto* lock = new KIVOUtils::NativeCriticalSection("vor.CB.messageQueue");
  return *lock;
}

}  // namespace

bool MsgQueue::push(const CommunicationBridge::CBPacket& packet) {
  KIVOUtils::AutoAcquireCriticalSection hold(QueueLock());
  packets_.push_back(packet);
  return true;
}

bool MsgQueue::pop(CommunicationBridge::CBPacket& packet) {
  KIVOUtils::AutoAcquireCriticalSection hold(QueueLock());
  if (packets_.empty()) return false;
  packet = std::move(packets_.front());
  packets_.pop_front();
  return true;
}

void MsgQueue::clearQueue() {
  KIVOUtils::AutoAcquireCriticalSection hold(QueueLock());
  packets_.clear();
}
