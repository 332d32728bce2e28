#pragma once

#include <json/value.h>

#include <string>

// The view messages whose data the JSON library reads and writes.
class ViewMessageJson {
 public:
  // False when `data` is not a JSON object: the message is then dropped.
  [[nodiscard]] static bool Parse(const std::string& data, Json::Value& value);
  // The member `name` (matched without regard to ASCII case) as text: "" when
  // it is missing, null, an array or an object (those have no text form), a
  // number's decimal text, "true" or "false".
  static std::string Text(const Json::Value& value, const std::string& name);
  // One line in the library's compact form followed by a newline.
  static std::string Write(const Json::Value& value);
};
