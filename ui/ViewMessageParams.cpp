#include "ui/ViewMessageParams.h"

#include <cstdio>

namespace {

// Everything after the first double quote, up to the next one; the whole
// part when it has no quote after that.
std::string Clean(const std::string& part) {
  const size_t open = part.find('"');
  const std::string rest = open == std::string::npos ? part : part.substr(open + 1);
  const size_t close = rest.find('"');
  return close == std::string::npos ? rest : rest.substr(0, close);
}

// `text` as the inside of a JSON string: a quote or backslash in a value
// would otherwise end the string early or let the page read injected keys.
// UTF-8 stays as it is (the JSON library's writer would turn it into \u
// escapes, which the page's texts do not need).
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

bool ViewMessageParams::parse(const std::string& text) {
  std::string rest = text;
  for (size_t comma = rest.find(','); comma != std::string::npos; comma = rest.find(',')) {
    storePiece(rest.substr(0, comma));
    rest.erase(0, comma + 1);
  }
  storePiece(rest);
  return true;
}

void ViewMessageParams::storePiece(const std::string& piece) {
  const size_t colon = piece.rfind(':');
  const std::string key = colon == std::string::npos ? piece : piece.substr(0, colon);
  const std::string value = colon == std::string::npos ? piece : piece.substr(colon + 1);
  quoted_[Clean(key)] = Clean(value);
}

std::string ViewMessageParams::getQuoted(const std::string& key) const {
  const auto found = quoted_.find(key);
  return found == quoted_.end() ? "" : found->second;
}

bool ViewMessageParams::setQuoted(const std::string& key, const std::string& value) {
  return quoted_.emplace(key, value).second;
}

bool ViewMessageParams::setRaw(const std::string& key, const std::string& value) {
  return raw_.emplace(key, value).second;
}

std::string ViewMessageParams::toJson() const {
  if (quoted_.empty()) return "";
  std::string json = "{";
  for (const auto& [key, value] : quoted_) {
    if (json.size() > 1) json += ",";
    json += "\"" + Escaped(key) + "\":\"" + Escaped(value) + "\"";
  }
  for (const auto& [key, value] : raw_) json += ",\"" + Escaped(key) + "\":" + value;
  return json + "}";
}
