/*
 * Tests the message record's byte layout and the conversions between record and object. It also
 * checks that AppletMessageManager refuses a record with a null text without running its handler,
 * and how AppletMessageOutput hands an answer across the library boundary with or without a
 * release function.
 */
#include "messaging/MessageObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "messaging/AppletMessageManager.h"
#include "messaging/AppletMessageOutput.h"

namespace {

using VaskSDK::AppletMessageOutput;
using VaskSDK::MessageObject;
using VaskSDK::MessageStruct;

// Reads eight bytes at a byte offset through memcpy, which needs no alignment; on x86-64 a pointer
// field is one such word.
uint64_t WordAt(const MessageStruct& record, size_t offset) {
  uint64_t word = 0;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof word);
  return word;
}

// The bytes the core library reads: each field at its fixed offset.
TEST(MessageStructLayout, FieldsLieWhereTheCoreLibraryReadsThem) {
  MessageObject object;
  object.targetType = "Applet";
  object.messageName = "LoadApplet";
  object.isAsync = true;
  object.flag3 = true;
  object.flag4 = true;
  const MessageStruct& record = *object.convertToMessageStruct();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  // On little-endian x86-64 the low four bytes of the first word are structVersion.
  EXPECT_EQ(static_cast<int32_t>(WordAt(record, 0) & 0xFFFFFFFF), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(WordAt(record, 8)), "Applet");
  EXPECT_STREQ(reinterpret_cast<const char*>(WordAt(record, 64)), "LoadApplet");
  EXPECT_EQ(bytes[80], 1);  // isAsync
  EXPECT_EQ(bytes[81], 1);  // flag2, true by default
  EXPECT_EQ(bytes[82], 1);  // flag3
  EXPECT_EQ(bytes[96], 1);  // flag4
  // These are the eight other text slots. Each is set from an empty string of the object, so each
  // points at "" rather than being null.
  for (size_t offset : {16u, 24u, 32u, 40u, 48u, 56u, 72u, 88u})
    EXPECT_STREQ(reinterpret_cast<const char*>(WordAt(record, offset)), "") << offset;
}

TEST(MessageObject, DefaultRecordHasVersionTwoAndNoNullTexts) {
  MessageObject object;
  const MessageStruct* record = object.convertToMessageStruct();
  EXPECT_EQ(record->structVersion, 2);
  EXPECT_STREQ(record->targetType, "Invalid");
  EXPECT_FALSE(record->isAsync);
  EXPECT_TRUE(record->flag2);
  EXPECT_FALSE(record->flag3);
  EXPECT_FALSE(record->flag4);
}

TEST(MessageObject, RecordAndObjectConvertBothWaysUnchanged) {
  MessageObject first;
  first.targetType = "Core";
  first.targetAppletID = "TMB_Native";
  first.targetAppletVersion = "1.0";
  first.targetInstanceID = "instance-1";
  first.senderAppletID = "QVIM";
  first.senderAppletVersion = "1.0";
  first.senderInstanceID = "abc";
  first.messageName = "pwa_openSession";
  first.payload = "<pwaArgs>\xC3\xA9</pwaArgs>";
  first.text10 = "ten";
  first.isAsync = true;
  first.flag2 = false;
  first.flag3 = true;
  first.flag4 = true;
  // second copies the texts out before first converts again. That later call rewrites the same
  // record first handed out, so a is the very record second was built from.
  const MessageObject second(*first.convertToMessageStruct());
  const MessageStruct& a = *first.convertToMessageStruct();
  const MessageStruct& b = *second.convertToMessageStruct();
  for (auto field : {&MessageStruct::targetType, &MessageStruct::targetAppletID,
                     &MessageStruct::targetAppletVersion, &MessageStruct::targetInstanceID,
                     &MessageStruct::senderAppletID, &MessageStruct::senderAppletVersion,
                     &MessageStruct::senderInstanceID, &MessageStruct::messageName,
                     &MessageStruct::payload, &MessageStruct::text10})
    EXPECT_STREQ(a.*field, b.*field);
  EXPECT_EQ(a.isAsync, b.isAsync);
  EXPECT_EQ(a.flag2, b.flag2);
  EXPECT_EQ(a.flag3, b.flag3);
  EXPECT_EQ(a.flag4, b.flag4);
  EXPECT_FALSE(second.hadNullText());
}

// A version-1 record ends after flag3: what lies beyond is never read.
TEST(MessageObject, VersionOneRecordIgnoresWhatFollowsItsEnd) {
  MessageObject source;
  source.messageName = "Old";
  // Bytes past the version-1 prefix stay 0xFF, so the expectations below hold only if the
  // constructor skips text10 and flag4.
  std::vector<unsigned char> buffer(sizeof(MessageStruct), 0xFF);
  std::memcpy(buffer.data(), source.convertToMessageStruct(), VaskSDK::kMessageStructV1Size);
  // The copied prefix says version 2; it is marked 1 so the constructor's version check takes the
  // short path.
  reinterpret_cast<MessageStruct*>(buffer.data())->structVersion = 1;
  const MessageObject object(*reinterpret_cast<const MessageStruct*>(buffer.data()));
  EXPECT_EQ(object.messageName, "Old");
  EXPECT_EQ(object.text10, "");
  EXPECT_FALSE(object.flag4);
}

TEST(MessageObject, RefusesRecordsWithNullTexts) {
  struct Case {
    const char* name;
    const char* MessageStruct::*field;
  };
  const Case cases[] = {
      {"target type", &MessageStruct::targetType},
      {"sender", &MessageStruct::senderAppletID},
      {"message name", &MessageStruct::messageName},
      {"payload", &MessageStruct::payload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ComponentLogCapture log;
    MessageObject source;
    source.messageName = "Handled";
    // A copy of the record whose texts still point into source, which lives until the end of this
    // pass.
    MessageStruct record = *source.convertToMessageStruct();
    record.*c.field = nullptr;
    EXPECT_TRUE(MessageObject(record).hadNullText());

    // The handler is registered under the record's own message name, so only the null text can
    // keep it from running.
    VaskSDK::AppletMessageManager manager;
    bool ran = false;
    manager.addPayloadHandler("Handled", [&](const std::string&) {
      ran = true;
      return AppletMessageOutput{"answer", nullptr};
    });
    // A marker text that any answer written into output would replace.
    AppletMessageOutput output;
    output.text = "untouched";
    EXPECT_FALSE(manager.processMessage(&record, output));
    EXPECT_FALSE(ran);
    EXPECT_EQ(output.text, "untouched");
    EXPECT_TRUE(log.anyLineContains("Refusing a message record with a null text field"));
  }
}

TEST(AppletMessageOutput, AnswerForTheLibraryBoundary) {
  struct Case {
    const char* name;
    std::string text;
    const char* fixed;
    std::string expected;
    bool released;
  };
  // Static, so its address is fixed and the answer can be compared to it by pointer.
  static const char kFixed[] = "fixed";
  // A fixed text comes back as the same pointer with no release function. A text alone is copied
  // to a separate buffer that needs release. Neither gives an empty text that needs none.
  const Case cases[] = {
      {"fixed wins over text", "text", kFixed, "fixed", false},
      {"text is copied", "text", nullptr, "text", true},
      {"nothing gives the static empty text", "", nullptr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppletMessageOutput output{c.text, c.fixed};
    VaskSDK::ReleaseFunction release = nullptr;
    const char* answer = output.GetOutput(&release);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer), c.expected);
    EXPECT_EQ(release != nullptr, c.released);
    if (c.fixed != nullptr) {
      EXPECT_EQ(answer, c.fixed);
    }
    if (release != nullptr) {
      // The copy must outlive output, so it is not the string's own buffer; releasing it answers
      // true.
      EXPECT_NE(answer, output.text.c_str());
      EXPECT_TRUE(release(answer));
    }
  }
}

}  // namespace
