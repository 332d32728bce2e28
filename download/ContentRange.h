#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The value of a "Content-Range" response header in the byte unit:
// "bytes <first>-<last>/<total>", where the total may be "*" (unknown), or
// "bytes */<total>" for an unsatisfiable range.
struct ContentRange {
  bool satisfied = false;  // false: "*/<total>", no range
  uint64_t first = 0;
  uint64_t last = 0;              // inclusive
  std::optional<uint64_t> total;  // none for "*"

  // None unless `text` is exactly one of the forms above (white space around
  // the parts allowed), with 64-bit numbers, first <= last, and last below a
  // known total.
  static std::optional<ContentRange> parse(const std::string& text);
};
