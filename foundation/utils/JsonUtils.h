#pragma once

#include <json/value.h>

#include <string>

namespace KIVOUtils {

// JSON over JsonCpp, with object members looked up without regard to ASCII
// case. No call throws.
class JsonUtils {
 public:
  // The member named `name`: the exact match when there is one, else the first
  // ASCII-case-insensitive match in member order. Null when `object` is not an
  // object or has no such member. Valid while `object` is unchanged.
  static const Json::Value* FindMember(const Json::Value& object, const std::string& name);
  // A copy of FindMember's answer; a null value when absent.
  static Json::Value GetMember(const Json::Value& object, const std::string& name);
  // A scalar as text: a string as it is, a bool as "true"/"false", a number
  // in JsonCpp's form; "" for null, absent (nullptr), arrays and objects.
  static std::string ScalarText(const Json::Value* value);
  // Parses a whole JSON text (nothing but blanks may follow the value). False,
  // with the reader's message in `error` when given, on malformed or too deeply
  // nested text; `out` is unspecified then.
  [[nodiscard]] static bool Parse(const std::string& text, Json::Value& out,
                                  std::string* error = nullptr);
  // One line without indentation or a trailing newline ({"a":1}); object
  // members in ascending order of their names without regard to ASCII case.
  static std::string WriteCompact(const Json::Value& value);
};

}  // namespace KIVOUtils
