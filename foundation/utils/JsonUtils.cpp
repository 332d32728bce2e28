/*
 * Implements JsonUtils on top of JsonCpp. Member lookup first tries JsonCpp's exact lookup and
 * only then falls back to a linear scan that ignores ASCII case. Parse turns exceptions from the
 * reader into a false answer with a message. WriteCompact builds arrays and objects itself,
 * recursing into each element, so object members at every depth come out in caseless order; only
 * scalars go to JsonCpp's writer.
 */
#include "foundation/utils/JsonUtils.h"

#include <json/reader.h>
#include <json/writer.h>
#include <strings.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace KIVOUtils {

namespace {

// Only A to Z are folded, so non-ASCII UTF-8 bytes must match exactly. Names of different lengths
// are rejected before any byte is compared.
bool EqualIgnoringAsciiCase(const char* a, size_t aLength, const std::string& b) {
  if (aLength != b.size()) return false;
  for (size_t i = 0; i < aLength; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const Json::Value* JsonUtils::FindMember(const Json::Value& object, const std::string& name) {
  if (!object.isObject()) return nullptr;
  // The exact match is tried first, so in {"KEY":1,"Key":2} a lookup of "Key" returns 2, not the
  // first caseless match.
  const Json::Value* exact = object.find(name.data(), name.data() + name.size());
  if (exact != nullptr) return exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const char* end = nullptr;
    // The key's length comes from `end`, not from strlen.
    const char* key = it.memberName(&end);
    if (key != nullptr && EqualIgnoringAsciiCase(key, static_cast<size_t>(end - key), name))
      return &*it;
  }
  return nullptr;
}

Json::Value JsonUtils::GetMember(const Json::Value& object, const std::string& name) {
  const Json::Value* member = FindMember(object, name);
  return member != nullptr ? *member : Json::Value();
}

std::string JsonUtils::ScalarText(const Json::Value* value) {
  if (value == nullptr) return "";
  if (value->isString()) return value->asString();
  if (value->isBool()) return value->asBool() ? "true" : "false";
  if (value->isNumeric()) return value->asString();
  return "";
}

bool JsonUtils::Parse(const std::string& text, Json::Value& out, std::string* error) {
  Json::CharReaderBuilder builder;
  // With failIfExtra set, text after the value fails the parse: `{"a":1} x` is rejected.
  builder["failIfExtra"] = true;
  std::string message;
  bool parsed = false;
  // Exceptions from the reader are caught, so Parse never throws; their text becomes the error
  // message.
  try {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parsed = reader->parse(text.data(), text.data() + text.size(), &out, &message);
  } catch (const std::exception& e) {
    message = e.what();
  }
  // `error` is written only on failure; a successful parse leaves it as it was.
  if (!parsed && error != nullptr) *error = message;
  return parsed;
}

std::string JsonUtils::WriteCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Arrays are written element by element so that objects nested inside them are sorted too; an
  // empty array gives "[]".
  if (value.isArray()) {
    std::string text = "[";
    for (Json::ArrayIndex i = 0; i < value.size(); ++i)
      text += (i == 0 ? "" : ",") + WriteCompact(value[i]);
    return text + "]";
  }
  if (!value.isObject()) return Json::writeString(builder, value);
  // JsonCpp keeps members in byte order; ours are ordered as they are
  // looked up, without regard to ASCII case (byte order between names
  // that differ only in case).
  std::vector<std::string> names = value.getMemberNames();
  // Names are sorted by strcasecmp, with ties broken by byte order. For example, "first_name"
  // sorts before "firstName" because '_' (95) is below 'n' (110), and "K" sorts before "k".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int caseless = strcasecmp(a.c_str(), b.c_str());
    return caseless != 0 ? caseless < 0 : a < b;
  });
  std::string text = "{";
  for (const std::string& name : names) {
    // Once anything follows the "{", a comma goes before each later member.
    if (text.size() > 1) text += ",";
    // Each name is passed through the writer as a string value, so quotes and control characters
    // in it are escaped.
    text += Json::writeString(builder, Json::Value(name)) + ":" + WriteCompact(value[name]);
  }
  return text + "}";
}

}  // namespace KIVOUtils
