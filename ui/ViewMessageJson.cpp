/*
 * Wraps the shared JSON utilities for view messages: parsing accepts only a JSON object, member
 * lookup reduces scalar members to text, and writing gives one compact line ending in a newline.
 */
#include "ui/ViewMessageJson.h"

#include "foundation/utils/JsonUtils.h"

using KIVOUtils::JsonUtils;

bool ViewMessageJson::Parse(const std::string& data, Json::Value& value) {
  return JsonUtils::Parse(data, value) && value.isObject();
}

std::string ViewMessageJson::Text(const Json::Value& value, const std::string& name) {
  const Json::Value* member = JsonUtils::FindMember(value, name);
  if (member == nullptr || member->isArray() || member->isObject()) return "";
  return member->asString();
}

std::string ViewMessageJson::Write(const Json::Value& value) {
  return JsonUtils::WriteCompact(value) + "\n";
}
