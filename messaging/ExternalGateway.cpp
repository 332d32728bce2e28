/*
 * Passes a message record to a registered host callback and returns a copy of its answer text.
 * registerHost stores the callback and three further words from the host's structure, and
 * sendMessage answers "" until a callback is stored.
 */
#include "messaging/ExternalGateway.h"

namespace VaskSDK {

std::string CallAndCopyAnswer(MessageCallback function, const MessageStruct* record) {
  if (function == nullptr) return "";
  ReleaseFunction release = nullptr;
  const char* answer = function(record, &release);
  if (answer == nullptr) return "";
  // The copy is taken before release runs, since the callee may free the text it returned.
  std::string copy(answer);
  if (release != nullptr) (void)release(answer);
  return copy;
}

bool ExternalGateway::registerHost(const InitializationStructure* init) {
  if (init == nullptr) return false;
  callback_ = init->hostCallback;
  word3_ = init->hostWord3;
  word4_ = init->hostWord4;
  word5_ = init->hostWord5;
  return true;
}

std::string ExternalGateway::sendMessage(const MessageObject& message) {
  if (callback_ == nullptr) return "";
  return CallAndCopyAnswer(callback_, message.convertToMessageStruct());
}

}  // namespace VaskSDK
