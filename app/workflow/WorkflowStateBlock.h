#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// The workflow fields both processes of a UI run share, exchanged as the raw
// 228-byte image in host byte order, Base64-encoded (gateway packet 6).
// All fields start zeroed; the workflow manager sets errorRetry to 1.
struct WorkflowStateBlock {
  static constexpr size_t kTextSize = 100;

  uint32_t state = 0;            // a WorkflowState word
  uint32_t currentUIAction = 0;  // a WorkflowUIAction code; 0 none
  // 0 none, 2 quit confirmation shown, 3 quit declined, 4 quit confirmed,
  // 5 retry requested; the install callback also writes 1, 2 and 6.
  uint32_t subState = 0;
  uint32_t errorCode = 0;  // the last workflow error; the silent run's exit code
  uint8_t errorRetry = 0;  // 1: the error shown offers retry or continue
  // NUL-padded; a text of exactly kTextSize bytes has no terminating NUL.
  char errorText[kTextSize] = {};
  char detailText[kTextSize] = {};
  uint8_t quitConfirmed = 0;
  uint8_t closeButtonOverride = 0;  // 1: the page handles the window's close button
  uint8_t reserved = 0;             // written as 0, never interpreted
  float oqvProgress = 0;            // the desktop-app progress last reported to the view
  uint32_t screen = 0;              // a WorkflowScreen

  // True when a field whose change makes the block travel differs: all but
  // the detail text, the reserved byte and the desktop-app progress, which
  // ride along with the next block sent for another reason.
  bool comparedFieldsDiffer(const WorkflowStateBlock& other) const;

  // The Base64 text of the 228 raw bytes.
  std::string encode() const;
  // Decodes a packet text into `out`. False (logged, `out` untouched) when the
  // text is not Base64 or does not decode to exactly 228 bytes.
  [[nodiscard]] static bool Decode(const std::string& text, WorkflowStateBlock& out);

  // Zeroes `field`, then copies at most kTextSize bytes of `text` into it;
  // a longer text is cut there.
  static void SetText(char (&field)[kTextSize], const std::string& text);
  // The field's text up to its first NUL, or all kTextSize bytes.
  static std::string GetText(const char (&field)[kTextSize]);
};

static_assert(sizeof(WorkflowStateBlock) == 228, "state block is 228 bytes");
static_assert(offsetof(WorkflowStateBlock, state) == 0);
static_assert(offsetof(WorkflowStateBlock, currentUIAction) == 4);
static_assert(offsetof(WorkflowStateBlock, subState) == 8);
static_assert(offsetof(WorkflowStateBlock, errorCode) == 12);
static_assert(offsetof(WorkflowStateBlock, errorRetry) == 16);
static_assert(offsetof(WorkflowStateBlock, errorText) == 17);
static_assert(offsetof(WorkflowStateBlock, detailText) == 117);
static_assert(offsetof(WorkflowStateBlock, quitConfirmed) == 217);
static_assert(offsetof(WorkflowStateBlock, closeButtonOverride) == 218);
static_assert(offsetof(WorkflowStateBlock, reserved) == 219);
static_assert(offsetof(WorkflowStateBlock, oqvProgress) == 220);
static_assert(offsetof(WorkflowStateBlock, screen) == 224);
static_assert(sizeof(float) == 4, "the desktop-app progress is an IEEE single");
static_assert(std::is_trivially_copyable_v<WorkflowStateBlock> &&
              std::is_standard_layout_v<WorkflowStateBlock>);

// The remaining-time estimate and overall progress the view computes,
// exchanged as the raw 12-byte image, Base64-encoded (gateway packet 8).
struct WorkflowProgressBlock {
  uint32_t minutesLeftMin = 0;
  uint32_t minutesLeftMax = 0;
  int32_t overallProgress = 0;  // percent

  bool differs(const WorkflowProgressBlock& other) const;

  std::string encode() const;
  // False (logged, `out` untouched) unless the text decodes to exactly 12 bytes.
  [[nodiscard]] static bool Decode(const std::string& text, WorkflowProgressBlock& out);
};

static_assert(sizeof(WorkflowProgressBlock) == 12, "progress block is 12 bytes");
static_assert(offsetof(WorkflowProgressBlock, minutesLeftMin) == 0);
static_assert(offsetof(WorkflowProgressBlock, minutesLeftMax) == 4);
static_assert(offsetof(WorkflowProgressBlock, overallProgress) == 8);
static_assert(std::is_trivially_copyable_v<WorkflowProgressBlock> &&
              std::is_standard_layout_v<WorkflowProgressBlock>);
