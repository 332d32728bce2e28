/*
 * Parses the header value with a cursor `at` that moves forward as each piece is consumed. Any
 * mismatch returns nullopt at once, and nothing is read twice. The helpers skip blanks, read an
 * unsigned decimal, or expect one separator with optional blanks on both sides.
 */
#include "download/ContentRange.h"

#include <charconv>

namespace {

// Moves `at` past spaces and tabs.
void SkipBlanks(const std::string& text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// A decimal number of one or more digits at `at`; false when there is none
// or it does not fit in 64 bits.
bool Number(const std::string& text, size_t& at, uint64_t& value) {
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  // A digit must come first, so "-1" or a blank before the number is refused here.
  if (begin == end || *begin < '0' || *begin > '9') return false;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // A number past 64 bits fails here: 18446744073709551616 makes the whole value unparsable.
  if (error != std::errc()) return false;
  at += static_cast<size_t>(stop - begin);
  return true;
}

bool Expect(const std::string& text, size_t& at, char c) {
  SkipBlanks(text, at);
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  SkipBlanks(text, at);
  return true;
}

}  // namespace

std::optional<ContentRange> ContentRange::parse(const std::string& text) {
  size_t at = 0;
  SkipBlanks(text, at);
  if (text.compare(at, 5, "bytes") != 0) return std::nullopt;
  at += 5;
  // At least one blank must follow the unit, so "bytes0-1/2" is refused.
  if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return std::nullopt;
  SkipBlanks(text, at);
  ContentRange range;
  if (at < text.size() && text[at] == '*') {
    ++at;
  } else {
    range.satisfied = true;
    if (!Number(text, at, range.first) || !Expect(text, at, '-') || !Number(text, at, range.last) ||
        range.first > range.last)
      return std::nullopt;
  }
  if (!Expect(text, at, '/')) return std::nullopt;
  if (at < text.size() && text[at] == '*') {
    if (!range.satisfied) return std::nullopt;  // "*/*" names nothing
    ++at;
  } else {
    uint64_t total = 0;
    if (!Number(text, at, total)) return std::nullopt;
    range.total = total;
    // The last byte must lie below a known total. "0-10/10" fails because 10 is not below 10.
    if (range.satisfied && range.last >= total) return std::nullopt;
  }
  SkipBlanks(text, at);
  // Anything left over, such as a second range after a comma, refuses the whole value.
  if (at != text.size()) return std::nullopt;
  return range;
}
