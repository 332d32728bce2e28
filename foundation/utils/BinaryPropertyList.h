#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace KIVOUtils {

// Binary property lists ("bplist00"), read with libplist into the JSON shape
// that PropertyList gives XML lists (dates as "YYYY-MM-DDTHH:MM:SSZ" text).
// libplist expands every reference to a shared object into a copy and
// recurses without a bound, so the object graph is checked before libplist
// reads it: offsets and references inside the file, no cycle, values at most
// PropertyList::kMaxDepth deep, and at most kMaxExpandedSize once every
// reference is expanded. Nulls, sets and UIDs, which XML lists cannot hold,
// are refused.
class BinaryPropertyList {
 public:
  // What a list may stand for once expanded: each value counts its bytes
  // plus kValueCost.
  static constexpr uint64_t kMaxExpandedSize = 16 << 20;
  static constexpr uint64_t kValueCost = 64;

  // Whether `bytes` starts the way a binary list does.
  static bool IsBinary(const std::string& bytes);
  // False (and `value` untouched) when `bytes` is not a well-formed binary
  // list or fails the check above.
  [[nodiscard]] static bool Parse(const std::string& bytes, Json::Value& value);
};

}  // namespace KIVOUtils
