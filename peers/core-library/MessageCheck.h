#pragma once

#include <string>

#include "messaging/MessageStruct.h"

// What the core library peer checks of every record the host sends: the
// record's version and texts, the host's identity as sender, and the
// payload's form for each message the host may send. "" when it passes,
// else why not.
class MessageCheck {
 public:
  static std::string Record(const VaskSDK::MessageStruct* record);
  static std::string Payload(const std::string& target, const std::string& messageName,
                             const std::string& payload, bool isAsync);
};
