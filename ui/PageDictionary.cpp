/*
 * Reads the page dictionary of localized texts for a locale and returns it both as UTF-8 text and
 * as parsed JSON. Load picks the file through DictionaryPath, falling back to the default locale
 * when the requested file is missing. ReadDictionaryText then turns the file's bytes into UTF-8,
 * using the byte-order mark to choose between little-endian UTF-16, big-endian UTF-16 or UTF-8.
 * For UTF-16, Utf16ToUtf8 pairs surrogates and AppendUtf8 encodes each code point. Only a file
 * that exists but cannot be read, decoded or parsed into an object is logged.
 */
#include "ui/PageDictionary.h"

#include <cstdint>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"

namespace {

// Tried only after the requested locale has no file; Load writes it back into the caller's
// `locale`.
constexpr char kFallbackLocale[] = "en_US";

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range. For example, U+00E9 is below
// 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(uint32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// UTF-16 text after its byte-order mark to UTF-8; false for an odd length or
// a broken surrogate pair.
bool Utf16ToUtf8(const std::string& bytes, bool bigEndian, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  // Reads the 16-bit unit at byte offset i in the order the byte-order mark gave: the high byte
  // comes first in big-endian and second in little-endian.
  auto unitAt = [&](size_t i) {
    const auto high = static_cast<uint8_t>(bytes[bigEndian ? i : i + 1]);
    const auto low = static_cast<uint8_t>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<uint32_t>(high << 8 | low);
  };
  out.clear();
  // Starts at byte 2 so the byte-order mark itself is not copied. Callers pass only inputs that
  // begin with a two-byte mark.
  for (size_t i = 2; i < bytes.size(); i += 2) {
    uint32_t unit = unitAt(i);
    // A low surrogate with no high surrogate before it cannot stand alone, so the whole file is
    // refused.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    // A high surrogate needs a following low surrogate. For example, D83D then DE00 gives 0x10000
    // + (0x3D<<10) + 0x200 = 0x1F600. The extra i += 2 consumes the second unit.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return false;
      const uint32_t next = unitAt(i + 2);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      i += 2;
    }
    AppendUtf8(unit, out);
  }
  return true;
}

// The file's text as UTF-8; false when it cannot be read or decoded.
bool ReadDictionaryText(const std::string& path, std::string& text) {
  std::string bytes, error;
  if (!KIVOUtils::ReadFileContent(path, PageDictionary::kMaxSize, bytes, error)) return false;
  // FF FE marks little-endian UTF-16 and FE FF marks big-endian UTF-16. The result of the
  // conversion becomes the result of the whole read.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
    return Utf16ToUtf8(bytes, false, text);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
    return Utf16ToUtf8(bytes, true, text);
  // With no UTF-16 mark, the bytes are taken as UTF-8 and a leading UTF-8 byte-order mark is
  // stripped. A file shorter than three bytes simply fails the compare and is kept as it is.
  text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
  return true;
}

// The dictionary file for `locale` in `folder`; false when there is none.
bool DictionaryPath(const std::string& folder, const std::string& locale, std::string& path) {
  // The locale must be a single path component. An empty locale, ".", ".." or any name containing
  // '/' is refused, so the candidate can only be a file directly inside `folder`.
  if (folder.empty() || locale.empty() || locale == "." || locale == ".." ||
      locale.find('/') != std::string::npos)
    return false;
  const std::string candidate = folder + "/" + locale + ".json";
  bool isDirectory = false;
  // A directory named like the file counts as no file, which lets Load move on to the fallback.
  if (!KIVOUtils::FileUtils::PathExists(candidate, isDirectory) || isDirectory) return false;
  path = candidate;
  return true;
}

}  // namespace

bool PageDictionary::Load(const std::string& folder, std::string& locale, std::string& text,
                          Json::Value& dictionary) {
  std::string path;
  // If the requested locale has no file, `locale` is overwritten before the second lookup. The
  // caller therefore learns which locale was actually loaded, even when that lookup also fails.
  if (!DictionaryPath(folder, locale, path)) {
    locale = kFallbackLocale;
    if (!DictionaryPath(folder, locale, path)) return false;
  }
  // A JSON value that parses but is not an object, such as an array, is refused like unreadable
  // text. This is the only failure that is logged.
  if (!ReadDictionaryText(path, text) || !KIVOUtils::JsonUtils::Parse(text, dictionary) ||
      !dictionary.isObject()) {
    LogComponent(kivo::WARN, "ViewMediatorUI", "", "Unreadable page dictionary %s", path.c_str());
    return false;
  }
  return true;
}
