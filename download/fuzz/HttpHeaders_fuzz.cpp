// The HTTP layer's header parsers against any bytes: header lines, the
// Content-Length and Retry-After values, and a no_proxy list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/HttpErrorMapping.h"
#include "download/HttpResponseHeaders.h"
#include "download/ProxyDictionary.h"
#include "download/fuzz/FuzzRoot.h"

// Makes the temporary root once before any input, so the engine's files, its log among them, land
// there from the first run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  HttpResponseHeaders headers;
  size_t start = 0;
  // The `<=` feeds a final empty line, so "a\n" gives "a" and then "", and an empty input gives
  // one empty line; the npos check ends the loop.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    const bool added = headers.addLine(line);
    if (added) {
      // The field name is the text before the first colon, or the whole line when it has none.
      const std::string name = line.substr(0, line.find(':'));
      Require(headers.has(name), "an added field is found by its name");
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }

  uint64_t length = 0;
  if (HttpResponseHeaders::parseContentLength(text, length)) {
    const size_t first = text.find_first_not_of(" \t");
    // The value is checked with surrounding spaces and tabs trimmed: " 42\t" becomes "42".
    const std::string digits = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    Require(std::stoull(digits) == length, "a Content-Length is the number its digits say");
  }
  (void)HttpErrorMapping::retryAfterSeconds(text);

  const ProxyDictionary proxies{"http://plain:1", "http://secure:2", text};
  // The first byte's parity picks a host name or a loopback address, so the no_proxy list is
  // matched against both kinds.
  const std::string host = size > 0 && data[0] % 2 == 0 ? "files.example" : "127.0.0.1";
  const std::string chosen = proxies.proxyFor(true, host);
  // With the first argument true, only the second proxy or a direct connection is acceptable.
  Require(chosen.empty() || chosen == "http://secure:2", "a request goes direct or via its proxy");
  return 0;
}
