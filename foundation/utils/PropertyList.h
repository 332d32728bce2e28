#pragma once

#include <json/value.h>

#include <string>

namespace KIVOUtils {

// XML property lists as JSON values: dict -> object, array -> array,
// string/date -> string, integer -> int64, real -> double, true/false -> bool,
// data -> its Base64 text.
class PropertyList {
 public:
  // False (and `value` untouched) when `xml` is not a well-formed property list.
  [[nodiscard]] static bool Parse(const std::string& xml, Json::Value& value);
  // Parse() of the regular file at `path` (at most 16 MiB); false when it
  // cannot be read.
  [[nodiscard]] static bool ParseFile(const std::string& path, Json::Value& value);
  // The XML property list of `value` (objects as dict, arrays as array,
  // strings as string, integers as integer, reals as real, bools as true/false).
  static std::string Write(const Json::Value& value);
};

}  // namespace KIVOUtils
