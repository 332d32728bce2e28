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

MsgQueue::MsgQueue(size_t maxPackets, size_t maxBytes)
    : maxPackets_(maxPackets), maxBytes_(maxBytes) {}

bool MsgQueue::push(const CommunicationBridge::CBPacket& packet) {
  KIVOUtils::AutoAcquireCriticalSection hold(QueueLock());
  // Compared without adding, so that no size can wrap; error packets may
  // have taken the queue past its bounds.
  const size_t size = packet.data.size();
  if (packets_.size() >= maxPackets_ || size > maxBytes_ || bytes_ > maxBytes_ - size) return false;
  packets_.push_back(packet);
  bytes_ += size;
  return true;
}

void MsgQueue::pushPastBounds(const CommunicationBridge::CBPacket& packet) {
  KIVOUtils::AutoAcquireCriticalSection hold(QueueLock());
  packets_.push_back(packet);
  bytes_ += packet.data.size();
}

bool MsgQueue::pop(CommunicationBridge::CBPacket& packet) {
  KIVOUtils::AutoAcquireCriticalSection hold(QueueLock());
  if (packets_.empty()) return false;
  packet = std::move(packets_.front());
  packets_.pop_front();
  bytes_ -= packet.data.size();
  return true;
}

void MsgQueue::clearQueue() {
  KIVOUtils::AutoAcquireCriticalSection hold(QueueLock());
  packets_.clear();
  bytes_ = 0;
}
