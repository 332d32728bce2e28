// The Content-Range parser against any bytes: what it accepts is a range
// that reads the same when written again in its plain form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/ContentRange.h"
#include "download/fuzz/FuzzRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto range = ContentRange::parse(text);
  if (!range) return 0;
  Require(range->satisfied || range->total.has_value(), "an unsatisfied range has a total");
  if (range->satisfied) {
    Require(range->first <= range->last, "a range starts before it ends");
    Require(!range->total || range->last < *range->total, "a range ends within its total");
  }
  const std::string plain =
      std::string("bytes ") +
      (range->satisfied ? std::to_string(range->first) + "-" + std::to_string(range->last) : "*") +
      "/" + (range->total ? std::to_string(*range->total) : "*");
  const auto again = ContentRange::parse(plain);
  Require(again && again->satisfied == range->satisfied && again->first == range->first &&
              again->last == range->last && again->total == range->total,
          "a range reads the same written again");
  return 0;
}
