#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "messaging/MessageStruct.h"

namespace VaskSDK {

// The owning form of one message: copies of every text, and one record of
// its own that convertToMessageStruct fills to point into them. Used by one
// thread at a time; every conversion rewrites the same record.
class MessageObject {
 public:
  // targetType "Invalid", the other texts empty, isAsync false, flag2 true,
  // flag3 and flag4 false; the record zeroed with structVersion 1.
  MessageObject();
  // Copies of the record's texts and flags; text10 and flag4 only from a
  // record of version 2 or later. A null text is taken as empty and noted
  // (hadNullText): the caller decides whether that refuses the record.
  explicit MessageObject(const MessageStruct& record);
  MessageObject(const MessageObject&) = delete;
  MessageObject& operator=(const MessageObject&) = delete;
  MessageObject(MessageObject&&) = default;
  MessageObject& operator=(MessageObject&&) = default;

  // The object's own record, version 2, pointing into the object's texts:
  // valid until the object changes or is destroyed.
  const MessageStruct* convertToMessageStruct() const;

  // A field named by the record was null.
  bool hadNullText() const { return hadNullText_; }

  std::string targetType = "Invalid";
  std::string targetAppletID;
  std::string targetAppletVersion;
  std::string targetInstanceID;
  std::string senderAppletID;
  std::string senderAppletVersion;
  std::string senderInstanceID;
  std::string text10;
  std::string messageName;
  std::string payload;
  bool isAsync = false;
  bool flag2 = true;
  bool flag3 = false;
  bool flag4 = false;

 private:
  struct FreeRecord {
    void operator()(MessageStruct* record) const { std::free(record); }
  };
  // malloc'ed and zero-filled, as the core library's own records are.
  std::unique_ptr<MessageStruct, FreeRecord> record_;
  bool hadNullText_ = false;
};

}  // namespace VaskSDK
