#pragma once

#include <cstdint>
#include <string>

#include "foundation/utils/HTTPRequest.h"

// What every service client does the same way: values percent-encoded for
// queries and form bodies, and one synchronous send with a connector of its
// own.
class ServiceRequest {
 public:
  // `value` with every byte but ASCII letters, digits and "-._~!'()*" written
  // as %XX (UTF-8 bytes as they are, also when the text is not valid UTF-8).
  static std::string Encoded(const std::string& value);

  // Sends `request` with a new connector holding the proxy pair (none for an
  // empty user). A positive `timeoutCapSeconds` lowers the request's own
  // time-out to it. Answers the connector's result (HTTPConnector.h); `body`
  // holds the answer's body, "" when none came whole.
  static int Send(KIVOUtils::HTTPRequest request, const std::string& proxyUser,
                  const std::string& proxyPassword, int32_t timeoutCapSeconds, std::string& body);
};
