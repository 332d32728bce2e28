/*
 * Parses raw response header lines into name/value pairs, kept in arrival order, and answers
 * lookups by matching names without regard to case. addLine checks that the name is made only of
 * HTTP token characters, trims blanks off the value and appends the pair. value scans from the
 * back, so the latest duplicate wins, while has and values scan from the front. parseContentLength
 * is static and never touches the stored fields.
 */
#include "download/HttpResponseHeaders.h"

#include <charconv>

namespace {

// Compares lengths first, then folds only ASCII A to Z to lower case, so "ETag" matches "etag" but
// bytes outside ASCII must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// A token character of a field name: visible ASCII but the separators
// HTTP keeps out of names.
bool NameCharacter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Working on the unsigned byte makes bytes from 0x80 up count as large rather than negative, so
  // they are refused along with space, control characters and DEL.
  if (u <= 0x20 || u >= 0x7f) return false;
  for (const char separator : std::string("()<>@,;:\\\"/[]?={}"))
    if (c == separator) return false;
  return true;
}

}  // namespace

bool HttpResponseHeaders::addLine(const std::string& line) {
  const size_t colon = line.find(':');
  // A colon at position 0 means an empty name, as in ": value".
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!NameCharacter(line[i])) return false;
  // Spaces and tabs are trimmed from both ends of the value: "content-length:\t 1000 " stores
  // "1000", and "X-Empty:" stores "".
  size_t start = colon + 1;
  size_t end = line.size();
  while (start < end && Blank(line[start])) ++start;
  while (end > start && Blank(line[end - 1])) --end;
  fields_.emplace_back(line.substr(0, colon), line.substr(start, end - start));
  return true;
}

std::string HttpResponseHeaders::value(const std::string& name) const {
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
    if (SameName(it->first, name)) return it->second;
  return "";
}

bool HttpResponseHeaders::has(const std::string& name) const {
  for (const auto& field : fields_)
    if (SameName(field.first, name)) return true;
  return false;
}

std::vector<std::string> HttpResponseHeaders::values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& field : fields_)
    if (SameName(field.first, name)) out.push_back(field.second);
  return out;
}

bool HttpResponseHeaders::parseContentLength(const std::string& text, uint64_t& length) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && Blank(text[start])) ++start;
  while (end > start && Blank(text[end - 1])) --end;
  if (start == end) return false;
  // The digit check refuses "+5", "-5", "0x10" and inner blanks before from_chars runs. from_chars
  // then fails with an error once the digits exceed UINT64_MAX, and every false return leaves
  // length unwritten.
  for (size_t i = start; i < end; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, value);
  if (error != std::errc() || stop != text.data() + end) return false;
  length = value;
  return true;
}
