/*
 * Converts between property lists and Json::Value: Parse hands binary input to BinaryPropertyList
 * and otherwise parses XML with libxml2 and walks the tree by hand, while Write emits XML text.
 * The walk requires a plist root holding exactly one value; ParseValue dispatches to ParseDict,
 * ParseArray or ParseScalar, carrying a depth that stops at PropertyList::kMaxDepth. NextElement
 * is the shared cursor: it skips comments, processing instructions and blank text and fails on
 * anything else, which is how stray text and entity references between elements are rejected.
 * Writing maps each JSON type back to an element, escaping text and replacing bytes XML cannot
 * hold.
 */
#include "foundation/utils/PropertyList.h"

#include <json/value.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/utils/BinaryPropertyList.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/LibxmlErrors.h"
#include "foundation/utils/ParseXMLDocument.h"

namespace KIVOUtils {
namespace {

// Property list files of bundles and disk images are small.
constexpr size_t kMaxFileSize = 16 << 20;

// The usual DOCTYPE of a property list stands; ParseXMLDocument refuses one
// that declares entities, and entity references are refused by the walk below.
constexpr int kParseOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Every written document starts with this; Write closes the plist element after the value.
constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist>\n"
    "<plist version=\"1.0\">\n";

// Non-element nodes never match, so callers may test any node without checking its type first.
bool IsNamed(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

bool IsBlank(const xmlChar* text) {
  // A null text counts as blank.
  for (; text != nullptr && *text != '\0'; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  return true;
}

// Comments, processing instructions and blank text may stand between elements.
bool IsIgnorable(const xmlNode* node) {
  switch (node->type) {
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    case XML_TEXT_NODE:
      return IsBlank(node->content);
    default:
      return false;
  }
}

// The next element sibling from `node` on (itself included); null at the end.
// False when something else that matters stands in the way.
bool NextElement(const xmlNode* node, const xmlNode*& element) {
  // Entity reference nodes are neither elements nor ignorable, so they end the walk with false.
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) break;
    if (!IsIgnorable(node)) return false;
  }
  element = node;
  return true;
}

// The text of an element that holds only text, CDATA, comments and PIs.
bool TextOf(const xmlNode* element, std::string& text) {
  text.clear();
  // Adjacent text and CDATA pieces are joined, so "a<![CDATA[b]]>c" gives "abc"; a child element
  // or entity reference makes it fail, and the text is not trimmed.
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content != nullptr) text += reinterpret_cast<const char*>(child->content);
    } else if (child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE) {
      return false;
    }
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  // "  12\n" gives "12"; text of blanks alone gives an empty string.
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Where std::from_chars should start on `text` (which takes '-' but not
// '+'); null when no number can follow the sign.
const char* NumberStart(const std::string& text) {
  // "+5" yields a pointer to "5", "-5" one to "-" (from_chars reads that sign itself), while "",
  // "+", "-" and "+-5" yield null.
  if (text.empty()) return nullptr;
  const size_t sign = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (sign == text.size() || text[sign] == '+' || text[sign] == '-') return nullptr;
  return text.data() + (text[0] == '+' ? 1 : 0);
}

// Decimal, with an optional sign; values past int64 up to uint64 are kept unsigned.
bool ParseInteger(const std::string& raw, Json::Value& out) {
  const std::string text = Trimmed(raw);
  const char* begin = NumberStart(text);
  if (begin == nullptr) return false;
  const char* end = text.data() + text.size();
  int64_t value = 0;
  // int64 is tried first; "9223372036854775808" overflows it and is then read as uint64, while
  // "-9223372036854775809" fails both, since the unsigned parse takes no '-'.
  auto [next, error] = std::from_chars(begin, end, value);
  if (error == std::errc() && next == end) {
    out = Json::Value(static_cast<Json::Int64>(value));
    return true;
  }
  uint64_t unsignedValue = 0;
  auto [unsignedNext, unsignedError] = std::from_chars(begin, end, unsignedValue);
  if (unsignedError != std::errc() || unsignedNext != end) return false;
  out = Json::Value(static_cast<Json::UInt64>(unsignedValue));
  return true;
}

// Decimal or exponent notation, "inf", "infinity" or "nan" in any case.
bool ParseReal(const std::string& raw, Json::Value& out) {
  const std::string text = Trimmed(raw);
  const char* begin = NumberStart(text);
  if (begin == nullptr) return false;
  const char* end = text.data() + text.size();
  double value = 0;
  // from_chars reads "inf", "infinity" and "nan" in any case; an out-of-range value such as
  // "1e400" reports an error and is refused rather than clamped.
  auto [next, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || next != end) return false;
  out = Json::Value(value);
  return true;
}

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Base64 with padding, blanks anywhere; the value is the text without blanks.
bool ParseData(const std::string& raw, Json::Value& out) {
  std::string text;
  text.reserve(raw.size());
  // Blanks are removed first, so "QU JD" counts as four letters; the length must then be a
  // multiple of 4.
  for (char c : raw)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i + padding < text.size(); ++i)
    if (!IsBase64Letter(text[i])) return false;
  out = Json::Value(text);
  return true;
}

// True/false elements hold nothing but blanks and comments.
bool IsEmptyElement(const xmlNode* element) {
  const xmlNode* inner = nullptr;
  // Any child element or non-blank text fails; "<true> </true>" is accepted.
  return NextElement(element->children, inner) && inner == nullptr;
}

bool ParseValue(const xmlNode* element, int depth, Json::Value& out);

bool ParseDict(const xmlNode* element, int depth, Json::Value& out) {
  out = Json::Value(Json::objectValue);
  const xmlNode* key = nullptr;
  if (!NextElement(element->children, key)) return false;
  while (key != nullptr) {
    std::string name;
    const xmlNode* value = nullptr;
    // Children must alternate key and value: a key with no value after it, or a non-key where a
    // key is due, fails the whole dict.
    if (!IsNamed(key, "key") || !TextOf(key, name) || !NextElement(key->next, value) ||
        value == nullptr)
      return false;
    Json::Value member;
    if (!ParseValue(value, depth + 1, member)) return false;
    // A repeated key keeps the later value, since the member is assigned over the earlier one.
    out[name] = std::move(member);
    // Advances past the value to the next key; null here ends the loop normally.
    if (!NextElement(value->next, key)) return false;
  }
  return true;
}

bool ParseArray(const xmlNode* element, int depth, Json::Value& out) {
  out = Json::Value(Json::arrayValue);
  const xmlNode* item = nullptr;
  if (!NextElement(element->children, item)) return false;
  while (item != nullptr) {
    Json::Value value;
    // Each item is parsed one level deeper, so nesting counts against kMaxDepth the same in arrays
    // and dicts.
    if (!ParseValue(item, depth + 1, value)) return false;
    out.append(std::move(value));
    if (!NextElement(item->next, item)) return false;
  }
  return true;
}

bool ParseScalar(const xmlNode* element, Json::Value& out) {
  // true and false are checked before TextOf, as they must be empty rather than hold text.
  if (IsNamed(element, "true") || IsNamed(element, "false")) {
    if (!IsEmptyElement(element)) return false;
    out = Json::Value(IsNamed(element, "true"));
    return true;
  }
  std::string text;
  if (!TextOf(element, text)) return false;
  // Strings and dates keep their text exactly, blanks included; dates are not checked or
  // converted.
  if (IsNamed(element, "string") || IsNamed(element, "date")) {
    out = Json::Value(text);
    return true;
  }
  if (IsNamed(element, "integer")) return ParseInteger(text, out);
  if (IsNamed(element, "real")) return ParseReal(text, out);
  if (IsNamed(element, "data")) return ParseData(text, out);
  // Any other element name is not a property-list value and fails.
  return false;
}

bool ParseValue(const xmlNode* element, int depth, Json::Value& out) {
  // Parse gives the top value depth 1, so with kMaxDepth 64 the 65th nested level fails, scalars
  // there included.
  if (depth > PropertyList::kMaxDepth) return false;
  if (IsNamed(element, "dict")) return ParseDict(element, depth, out);
  if (IsNamed(element, "array")) return ParseArray(element, depth, out);
  return ParseScalar(element, out);
}

// The length of the UTF-8 sequence at `text[i]` that XML 1.0 can hold; 0 when
// none (malformed, overlong, a surrogate, or a character XML forbids).
size_t XmlCharLength(const std::string& text, size_t i) {
  // Leads 0x80-0xC1 and 0xF5-0xFF are refused up front as they can only start invalid or overlong
  // sequences; "\xE0\x80\x80" decodes to 0, below the 0x800 minimum for three bytes, and is also
  // refused.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // Control characters other than tab, line feed and carriage return are not allowed in XML 1.0.
  if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text returns 0 before any continuation byte past the
  // end is read.
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
      code == 0xFFFE || code == 0xFFFF)
    return 0;
  return length;
}

// Escapes markup; a carriage return is written as a reference so that it
// survives line-end normalisation. Bytes XML cannot hold become U+FFFD.
void AppendEscaped(const std::string& text, std::string& out) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = XmlCharLength(text, i);
    // An invalid byte is replaced alone and the scan resumes at the next byte, so a lone "\xC3"
    // becomes one U+FFFD and what follows is still kept.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (text[i]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out.append(text, i, length);
    }
    i += length;
  }
}

void AppendElement(const char* name, const std::string& text, const std::string& indent,
                   std::string& out) {
  out += indent + "<" + name + ">";
  AppendEscaped(text, out);
  out += std::string("</") + name + ">\n";
}

std::string RealText(double value) {
  // "nan", "+infinity" and "-infinity" are forms ParseReal reads back, NumberStart dropping the
  // '+'; other values use to_chars' shortest form that reads back exactly, so 0.1 is written as
  // "0.1".
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : "0";
}

void AppendValue(const Json::Value& value, const std::string& indent, std::string& out);

void AppendContainer(const Json::Value& value, const std::string& indent, std::string& out) {
  const char* name = value.isObject() ? "dict" : "array";
  // Empty containers are written self-closing; members go one tab deeper, objects in the value's
  // iteration order, each as a key element then its value.
  if (value.empty()) {
    out += indent + "<" + name + "/>\n";
    return;
  }
  out += indent + "<" + name + ">\n";
  const std::string inner = indent + "\t";
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      AppendElement("key", it.name(), inner, out);
      AppendValue(*it, inner, out);
    }
  } else {
    for (const auto& item : value) AppendValue(item, inner, out);
  }
  out += indent + "</" + name + ">\n";
}

// Null has no property-list form; it is written as an empty string.
void AppendValue(const Json::Value& value, const std::string& indent, std::string& out) {
  switch (value.type()) {
    case Json::objectValue:
    case Json::arrayValue:
      AppendContainer(value, indent, out);
      break;
    case Json::intValue:
      // Signed and unsigned integers use their own conversion so values above int64's range keep
      // their digits.
      AppendElement("integer", std::to_string(value.asInt64()), indent, out);
      break;
    case Json::uintValue:
      AppendElement("integer", std::to_string(value.asUInt64()), indent, out);
      break;
    case Json::realValue:
      AppendElement("real", RealText(value.asDouble()), indent, out);
      break;
    case Json::booleanValue:
      out += indent + (value.asBool() ? "<true/>\n" : "<false/>\n");
      break;
    case Json::stringValue:
      AppendElement("string", value.asString(), indent, out);
      break;
    case Json::nullValue:
      AppendElement("string", std::string(), indent, out);
      break;
  }
}

}  // namespace

bool PropertyList::Parse(const std::string& text, Json::Value& value) {
  // Binary input is recognised first and handled entirely by BinaryPropertyList, bypassing the XML
  // checks below.
  if (BinaryPropertyList::IsBinary(text)) return BinaryPropertyList::Parse(text, value);
  std::string error;
  const DocumentPtr document = ParseXMLDocument(text, nullptr, kParseOptions, error);
  if (document == nullptr) return false;
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr || !IsNamed(root, "plist")) return false;
  const xmlNode* top = nullptr;
  const xmlNode* after = nullptr;
  // The plist element must hold exactly one value element, with only ignorable nodes before and
  // after it.
  if (!NextElement(root->children, top) || top == nullptr || !NextElement(top->next, after) ||
      after != nullptr)
    return false;
  Json::Value parsed;
  if (!ParseValue(top, 1, parsed)) return false;
  // The result is built in a local and swapped in only on success, so value stays untouched
  // whenever false is returned.
  value.swap(parsed);
  return true;
}

bool PropertyList::ParseFile(const std::string& path, Json::Value& value) {
  std::string text, error;
  // An empty file is refused before Parse, and ReadFileContent's error text is dropped.
  return ReadFileContent(path, kMaxFileSize, text, error) && !text.empty() && Parse(text, value);
}

std::string PropertyList::Write(const Json::Value& value) {
  // Write has no failure path: any Json::Value yields a complete document.
  std::string out = kHeader;
  AppendValue(value, std::string(), out);
  out += "</plist>\n";
  return out;
}

}  // namespace KIVOUtils
