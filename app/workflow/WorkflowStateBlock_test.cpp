/*
 * Pins the wire images of the state and progress blocks against little-endian byte strings built
 * by hand. It also checks decode rejections, the text-field helpers and the state-word flags.
 * SampleStateBlock and SampleStateBytes describe the same block, one through its fields and one
 * byte by byte at the header's offsets. The encode and decode tests therefore fail if any field
 * moves or changes size. Each decode case runs under a log capture and requires exactly one ERROR
 * line naming the block kind, with both blocks left unchanged.
 */
#include "app/workflow/WorkflowStateBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::ComponentLogCapture;

void PutU32(Bytes& bytes, size_t offset, uint32_t value) {
  // Writes the low byte first: 0x1706 at offset 0 becomes 06 17 00 00.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutText(Bytes& bytes, size_t offset, const std::string& text) {
  // Copies no terminator; the vector's zero fill supplies the NUL padding.
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

std::string Base64Of(const Bytes& bytes) {
  std::string text;
  EXPECT_TRUE(StringUtils::EncodeDataInBase64(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<int>(bytes.size()), text));
  return text;
}

WorkflowStateBlock SampleStateBlock() {
  WorkflowStateBlock block;
  block.state = INSTALLING_OQV;
  block.currentUIAction = UI_ACTION_BLOCKED;
  block.subState = 5;
  // All four bytes of this code differ, so a byte-order or offset slip shows in the comparison.
  block.errorCode = 0x01020304;
  block.errorRetry = 1;
  WorkflowStateBlock::SetText(block.errorText, "P81");
  WorkflowStateBlock::SetText(block.detailText, "BootsrapperLockAcquireFailed");
  block.quitConfirmed = 1;
  block.closeButtonOverride = 1;
  block.oqvProgress = 2.0f;
  block.screen = MAIN_SCREEN;
  return block;
}

// The same block written byte by byte, little-endian, as the other process reads it.
Bytes SampleStateBytes() {
  // Offsets follow the header's asserts: 16 is errorRetry, 17 and 117 start the two texts, 217 and
  // 218 hold the flags, 219 is the reserved byte left 0, 220 holds the float and 224 the screen.
  Bytes bytes(228, 0);
  // The values are INSTALLING_OQV, UI_ACTION_BLOCKED and sub-state 5.
  PutU32(bytes, 0, 0x1706);
  PutU32(bytes, 4, 8);
  PutU32(bytes, 8, 5);
  PutU32(bytes, 12, 0x01020304);
  bytes[16] = 1;
  PutText(bytes, 17, "P81");
  PutText(bytes, 117, "BootsrapperLockAcquireFailed");
  bytes[217] = 1;
  bytes[218] = 1;
  PutU32(bytes, 220, 0x40000000);  // 2.0f
  // 13 is MAIN_SCREEN.
  PutU32(bytes, 224, 13);
  return bytes;
}

TEST(WorkflowStateBlockLayout, EncodesTheGoldenBytes) {
  // Compared as Base64 text, so any differing byte changes the string.
  EXPECT_EQ(SampleStateBlock().encode(), Base64Of(SampleStateBytes()));
}

TEST(WorkflowStateBlockLayout, DecodesTheGoldenBytes) {
  WorkflowStateBlock decoded;
  ASSERT_TRUE(WorkflowStateBlock::Decode(Base64Of(SampleStateBytes()), decoded));
  const WorkflowStateBlock expected = SampleStateBlock();
  // A full byte comparison, so even the reserved byte and the text padding must match.
  EXPECT_EQ(std::memcmp(&decoded, &expected, sizeof decoded), 0);
  EXPECT_EQ(decoded.state, INSTALLING_OQV);
  EXPECT_EQ(WorkflowStateBlock::GetText(decoded.detailText), "BootsrapperLockAcquireFailed");
  EXPECT_EQ(decoded.oqvProgress, 2.0f);
}

TEST(WorkflowProgressBlockLayout, EncodesAndDecodesTheGoldenBytes) {
  WorkflowProgressBlock block;
  block.minutesLeftMin = 3;
  block.minutesLeftMax = 0x0102;
  block.overallProgress = -1;
  // 3, then 0x0102 as 02 01, then -1 as four 0xFF bytes. The literal pins the encoder's output; 12
  // bytes give 16 characters with no padding.
  const Bytes golden = {3, 0, 0, 0, 2, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(block.encode(), Base64Of(golden));
  EXPECT_EQ(block.encode(), "AwAAAAIBAAD/////");

  WorkflowProgressBlock decoded;
  ASSERT_TRUE(WorkflowProgressBlock::Decode("AwAAAAIBAAD/////", decoded));
  EXPECT_FALSE(decoded.differs(block));
}

TEST(WorkflowBlockDecode, IgnoresAndLogsPacketsOfTheWrongLength) {
  struct Case {
    std::string name;
    std::string text;
    bool stateBlock;
  };
  // The lengths are one byte off each exact size, and each block's size is also tried as the other
  // block. 304 is the Base64 length of 228 bytes, but '!' is not a Base64 character.
  const std::vector<Case> cases = {
      {"empty state packet", "", true},
      {"state packet of 227 bytes", Base64Of(Bytes(227, 7)), true},
      {"state packet of 229 bytes", Base64Of(Bytes(229, 7)), true},
      {"progress block sent as state", Base64Of(Bytes(12, 7)), true},
      {"state packet that is not Base64", std::string(304, '!'), true},
      {"empty progress packet", "", false},
      {"progress packet of 11 bytes", Base64Of(Bytes(11, 7)), false},
      {"progress packet of 13 bytes", Base64Of(Bytes(13, 7)), false},
      {"state block sent as progress", Base64Of(Bytes(228, 7)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentLogCapture log;
    WorkflowStateBlock state = SampleStateBlock();
    WorkflowProgressBlock progress;
    progress.overallProgress = 42;
    if (c.stateBlock) {
      EXPECT_FALSE(WorkflowStateBlock::Decode(c.text, state));
    } else {
      EXPECT_FALSE(WorkflowProgressBlock::Decode(c.text, progress));
    }
    const WorkflowStateBlock sample = SampleStateBlock();
    EXPECT_EQ(std::memcmp(&state, &sample, sizeof state), 0);
    EXPECT_EQ(progress.overallProgress, 42);
    // Exactly one line, so a rejection must neither log twice nor fail silently.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, kivo::ERROR);
    EXPECT_EQ(log.lines()[0].component, "WorkflowManager");
    EXPECT_NE(log.lines()[0].message.find(c.stateBlock ? "state block" : "progress block"),
              std::string::npos);
  }
}

TEST(WorkflowStateBlockText, FieldHoldsAtMostOneHundredBytes) {
  struct Case {
    std::string name;
    std::string text;
    std::string stored;
  };
  const std::string hundred(100, 'x');
  const std::vector<Case> cases = {
      {"short", "P206", "P206"},
      {"empty", "", ""},
      {"exactly 100 bytes", hundred, hundred},
      {"longer text is cut", hundred + "tail", hundred},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowStateBlock block;
    // The detail text follows the error text in memory, so a write past 100 bytes would corrupt
    // it.
    WorkflowStateBlock::SetText(block.detailText, "a previous, longer detail text");
    WorkflowStateBlock::SetText(block.errorText, c.text);
    EXPECT_EQ(WorkflowStateBlock::GetText(block.errorText), c.stored);
    // Nothing past the field: the detail text that follows is untouched.
    EXPECT_EQ(WorkflowStateBlock::GetText(block.detailText), "a previous, longer detail text");
    // Only a field filled completely lacks a NUL.
    if (c.stored.size() == 100) {
      EXPECT_EQ(std::memchr(block.errorText, 0, 100), nullptr);
    }
  }
}

// The stale tail would otherwise still count in comparedFieldsDiffer, which compares all 100 bytes
// of the error text.
TEST(WorkflowStateBlockText, ClearsTheRestOfTheField) {
  WorkflowStateBlock block;
  WorkflowStateBlock::SetText(block.errorText, "CompatibilityError");
  WorkflowStateBlock::SetText(block.errorText, "P1");
  EXPECT_EQ(WorkflowStateBlock::GetText(block.errorText), "P1");
  for (size_t i = 2; i < WorkflowStateBlock::kTextSize; ++i) EXPECT_EQ(block.errorText[i], 0);
}

TEST(WorkflowStateFlags, FollowTheStateWord) {
  struct Case {
    std::string name;
    uint32_t state;
    bool parent;
    bool administrator;
    bool waiting;
  };
  // 0x805 carries flags 1 and 4, and 0x1706 carries flags 2 and 4. 0x1502 carries only flag 2, and
  // 0x1F00 carries none.
  const std::vector<Case> cases = {
      {"ACQUIRE_LOCKS", ACQUIRE_LOCKS, true, false, false},
      {"SHOWING_WELCOME_SCREEN", SHOWING_WELCOME_SCREEN, true, false, true},
      {"DOWNLOAD_AND_LOAD_KPM", DOWNLOAD_AND_LOAD_KPM, false, true, false},
      {"INSTALLING_OQV", INSTALLING_OQV, false, true, true},
      {"TERMINATE_REZ", TERMINATE_REZ, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsParentState(c.state), c.parent);
    EXPECT_EQ(IsAdministratorState(c.state), c.administrator);
    EXPECT_EQ(IsWaitingState(c.state), c.waiting);
    EXPECT_EQ(WorkflowStateNames().at(static_cast<int>(c.state)), c.name);
  }
  // One name for each of the 31 enumerators, STATE_NONE included, and one for each of the 15
  // screens, 0 through 14.
  EXPECT_EQ(WorkflowStateNames().size(), 31u);
  EXPECT_EQ(WorkflowScreenNames().size(), 15u);
  EXPECT_EQ(WorkflowScreenNames().at(LAUNCH_SCREEN), "LAUNCH_SCREEN");
}

}  // namespace
