#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KIVOUtils {

// One HTTP request, filled by the caller and sent by HTTPConnector.
// The URL sent is `url`, then ":" and `port` when `port` is not 0, then `path`.
struct HTTPRequest {
  std::string url;     // usually the whole URL: scheme, host, path and query
  std::string path;    // appended after url (and port); usually empty
  std::string method;  // "GET", "POST", ...; required
  // One value per name; names compare byte by byte.
  std::map<std::string, std::string> headers;
  std::string body;      // sent only with "POST" and "PUT"
  int32_t timeout = 60;  // seconds one send waits for its response
  int32_t port = 0;
  bool compression = false;  // asks for gzip responses
};

}  // namespace KIVOUtils
