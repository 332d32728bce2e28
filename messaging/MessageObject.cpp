/*
 * Converts messages between the core library's borrowed record and an owning object. The record
 * constructor copies each text into a string of the object. convertToMessageStruct refills the
 * object's one zero-filled record with pointers into those strings, so the record it returns lasts
 * only while the object and its strings stay unchanged.
 */
#include "messaging/MessageObject.h"

#include <cstring>

namespace VaskSDK {

namespace {

// calloc zero-fills, so padding and any field not set later read as zero.
MessageStruct* ZeroedRecord() {
  return static_cast<MessageStruct*>(std::calloc(1, sizeof(MessageStruct)));
}

}  // namespace

MessageObject::MessageObject() : record_(ZeroedRecord()) {
  if (record_) record_->structVersion = 1;
}

MessageObject::MessageObject(const MessageStruct& record) : record_(ZeroedRecord()) {
  auto copy = [this](const char* text, std::string& field) {
    if (text == nullptr) {
      hadNullText_ = true;
      field.clear();
    } else {
      field = text;
    }
  };
  copy(record.targetType, targetType);
  copy(record.targetAppletID, targetAppletID);
  copy(record.targetAppletVersion, targetAppletVersion);
  copy(record.targetInstanceID, targetInstanceID);
  copy(record.senderAppletID, senderAppletID);
  copy(record.senderAppletVersion, senderAppletVersion);
  copy(record.senderInstanceID, senderInstanceID);
  copy(record.messageName, messageName);
  copy(record.payload, payload);
  isAsync = record.isAsync;
  flag2 = record.flag2;
  flag3 = record.flag3;
  // A version-1 record may end before these fields: never read them then.
  if (record.structVersion >= 2) {
    // A null text10 leaves the empty default and, unlike the other texts, does not set
    // hadNullText_.
    if (record.text10 != nullptr) text10 = record.text10;
    flag4 = record.flag4;
  }
}

const MessageStruct* MessageObject::convertToMessageStruct() const {
  MessageStruct& record = *record_;
  // Stamped 2 on every call, even for an object built from a version-1 record, whose text10 then
  // reads "" and flag4 false.
  record.structVersion = 2;
  record.targetType = targetType.c_str();
  record.targetAppletID = targetAppletID.c_str();
  record.targetAppletVersion = targetAppletVersion.c_str();
  record.targetInstanceID = targetInstanceID.c_str();
  record.senderAppletID = senderAppletID.c_str();
  record.senderAppletVersion = senderAppletVersion.c_str();
  record.senderInstanceID = senderInstanceID.c_str();
  record.messageName = messageName.c_str();
  record.payload = payload.c_str();
  record.text10 = text10.c_str();
  record.isAsync = isAsync;
  record.flag2 = flag2;
  record.flag3 = flag3;
  record.flag4 = flag4;
  return &record;
}

}  // namespace VaskSDK
