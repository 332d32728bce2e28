#pragma once

#include <json/value.h>

#include <string>

namespace KIVOUtils {

// Property lists as JSON values: dict -> object, array -> array,
// string/date -> string, integer -> int64 (uint64 past its range),
// real -> double, true/false -> bool, data -> its Base64 text. Read in XML
// or binary form (BinaryPropertyList.h); written in XML.
class PropertyList {
 public:
  // Values nest at most this deep; the top value is at depth 1.
  static constexpr int kMaxDepth = 64;

  // False (and `value` untouched) when `text` is not a well-formed property
  // list, XML or binary.
  [[nodiscard]] static bool Parse(const std::string& text, Json::Value& value);
  // Parse() of the regular file at `path` (at most 16 MiB); false when it
  // cannot be read.
  [[nodiscard]] static bool ParseFile(const std::string& path, Json::Value& value);
  // The XML property list of `value` (objects as dict, arrays as array,
  // strings as string, integers as integer, reals as real, bools as true/false).
  static std::string Write(const Json::Value& value);
};

}  // namespace KIVOUtils
