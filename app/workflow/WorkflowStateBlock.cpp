/*
 * Turns the shared state and progress blocks into Base64 text of their raw in-memory bytes, and
 * turns packets back into blocks. It also holds the fixed-size text helpers and the change
 * comparisons. Both Decode methods decode through DecodeRaw into a local block and copy it to
 * `out` only on success, so a bad packet leaves the caller's block untouched. The comparisons
 * define a change: the state block ignores the detail text, the reserved byte and oqvProgress,
 * while the progress block compares all three of its fields.
 */
#include "app/workflow/WorkflowStateBlock.h"

#include <climits>
#include <cstring>
#include <memory>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";

std::string EncodeRaw(const void* data, size_t size) {
  std::string text;
  // On an encoder failure this answers an empty string, never partial text.
  if (!StringUtils::EncodeDataInBase64(static_cast<const char*>(data), static_cast<int>(size),
                                       text))
    text.clear();
  return text;
}

// Copies the decoded bytes of `text` to `out` only when there are exactly
// `size` of them; anything else is ignored and logged under `what`.
bool DecodeRaw(const std::string& text, void* out, size_t size, const char* what) {
  unsigned char* bytes = nullptr;
  int length = 0;
  // Empty text, or text too long for the decoder's int length, is refused before decoding; the log
  // reports both as not Base64.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX) ||
      !StringUtils::DecodeBase64Data(text.c_str(), static_cast<int>(text.size()), &bytes, length)) {
    LogComponent(kivo::ERROR, kComponent, "", "Ignoring %s from other process: not Base64.", what);
    return false;
  }
  // The decoder's buffer is held by a unique_ptr, so it is released on both the length-mismatch
  // path and the success path.
  const std::unique_ptr<unsigned char[]> owned(bytes);
  // For example, 12 decoded bytes offered as a state block log "12 bytes, expected 228" and copy
  // nothing.
  if (length < 0 || static_cast<size_t>(length) != size) {
    LogComponent(kivo::ERROR, kComponent, "",
                 "Ignoring %s from other process: %d bytes, expected %d.", what, length,
                 static_cast<int>(size));
    return false;
  }
  std::memcpy(out, owned.get(), size);
  return true;
}

}  // namespace

bool WorkflowStateBlock::comparedFieldsDiffer(const WorkflowStateBlock& other) const {
  return state != other.state || currentUIAction != other.currentUIAction ||
         subState != other.subState || errorCode != other.errorCode ||
         errorRetry != other.errorRetry ||
         std::memcmp(errorText, other.errorText, kTextSize) != 0 ||
         quitConfirmed != other.quitConfirmed || closeButtonOverride != other.closeButtonOverride ||
         screen != other.screen;
}

std::string WorkflowStateBlock::encode() const { return EncodeRaw(this, sizeof(*this)); }

bool WorkflowStateBlock::Decode(const std::string& text, WorkflowStateBlock& out) {
  // Decoding into a temporary keeps `out` unchanged on failure.
  WorkflowStateBlock decoded;
  if (!DecodeRaw(text, &decoded, sizeof(decoded), "state block")) return false;
  out = decoded;
  return true;
}

void WorkflowStateBlock::SetText(char (&field)[kTextSize], const std::string& text) {
  std::memset(field, 0, kTextSize);
  // Copies the smaller of the text's size and 100. A 100-byte text fills the field with no NUL,
  // and GetText covers that by stopping at kTextSize.
  std::memcpy(field, text.data(), text.size() < kTextSize ? text.size() : kTextSize);
}

std::string WorkflowStateBlock::GetText(const char (&field)[kTextSize]) {
  const void* end = std::memchr(field, '\0', kTextSize);
  return std::string(field, end != nullptr ? static_cast<const char*>(end) : field + kTextSize);
}

// All three fields count, so any change in the estimate or the percentage makes the block travel.
bool WorkflowProgressBlock::differs(const WorkflowProgressBlock& other) const {
  return minutesLeftMin != other.minutesLeftMin || minutesLeftMax != other.minutesLeftMax ||
         overallProgress != other.overallProgress;
}

std::string WorkflowProgressBlock::encode() const { return EncodeRaw(this, sizeof(*this)); }

bool WorkflowProgressBlock::Decode(const std::string& text, WorkflowProgressBlock& out) {
  WorkflowProgressBlock decoded;
  if (!DecodeRaw(text, &decoded, sizeof(decoded), "progress block")) return false;
  out = decoded;
  return true;
}
