/*
 * Escapes text for XML character data while checking it as UTF-8. CharLength measures the sequence
 * at one position and returns 0 for anything XML 1.0 cannot hold. AppendEscaped walks the input
 * one sequence at a time: it writes U+FFFD for each rejected byte, escapes &, <, > and carriage
 * return, and copies every other sequence unchanged. Escaped calls it to fill a fresh string.
 */
#include "foundation/utils/XmlText.h"

#include <cstdint>

namespace XmlText {

namespace {

// The length of the UTF-8 sequence at `text[i]` that XML 1.0 can hold; 0 when
// none (malformed, overlong, a surrogate, or a character XML forbids).
size_t CharLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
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
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by sequence length, so a value below its entry could have been written shorter: E0 80
  // 80 decodes to 0, which is under 0x800, so it is rejected as overlong.
  const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
      code == 0xFFFE || code == 0xFFFF)
    return 0;
  return length;
}

}  // namespace

void AppendEscaped(const std::string& text, std::string& out) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharLength(text, i);
    if (length == 0) {
      // Only one byte is skipped, so the next byte is measured anew: a lone C3 followed by 'A'
      // gives U+FFFD and then 'A'.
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

std::string Escaped(const std::string& text) {
  std::string out;
  AppendEscaped(text, out);
  return out;
}

}  // namespace XmlText
