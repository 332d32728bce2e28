#pragma once

#include <string>

#include "messaging/MessageObject.h"
#include "messaging/MessageStruct.h"

namespace VaskSDK {

// A party's way to its host: the four words after the first of the host's
// InitializationStructure, the host message callback first. Empty (no
// callback) until registerHost.
class ExternalGateway {
 public:
  // False, with the gateway left empty, for a null structure.
  bool registerHost(const InitializationStructure* init);
  std::string sendMessageToHost(const MessageObject& message) { return sendMessage(message); }
  // The host's answer, copied and then released as the host asked; "" when
  // no host is registered or it answered null.
  std::string sendMessage(const MessageObject& message);

  bool hasHost() const { return callback_ != nullptr; }
  // The third word of the host's structure (the core library host's log
  // function); null when none.
  void* hostWord3() const { return word3_; }

 private:
  MessageCallback callback_ = nullptr;
  void* word3_ = nullptr;
  void* word4_ = nullptr;
  void* word5_ = nullptr;
};

// Calls `function` (a receiver's message entry: a host callback or the core
// library's processMessage) with `record` and answers a copy of its answer,
// released as the callee asked; "" for a null answer.
std::string CallAndCopyAnswer(MessageCallback function, const MessageStruct* record);

}  // namespace VaskSDK
