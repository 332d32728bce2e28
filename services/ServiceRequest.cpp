/*
 * Percent-encodes values and sends one synchronous HTTP request per call. Each send uses a new
 * connector, so no proxy setting or connection state carries from one request to the next.
 */
#include "services/ServiceRequest.h"

#include <map>

#include "foundation/utils/HTTPConnector.h"
#include "foundation/utils/StringUtils.h"

std::string ServiceRequest::Encoded(const std::string& value) {
  std::string text = value;
  // The library encoder is tried first. Only when it reports failure is the text rebuilt byte by
  // byte, so text that is not valid UTF-8 still comes out encoded.
  if (StringUtils::GetURLEncodedString(text)) return text;
  // Not UTF-8: every byte outside the kept set is escaped all the same.
  static const char kHex[] = "0123456789ABCDEF";
  static const std::string kKept = "-._~!'()*";
  text.clear();
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= '0' && byte <= '9');
    if (alphanumeric || (byte != 0 && kKept.find(c) != std::string::npos)) {
      text.push_back(c);
    } else {
      text.push_back('%');
      // High nibble first, then low: a space (0x20) becomes "%20" and the byte 0xE9 becomes "%E9".
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 0x0F]);
    }
  }
  return text;
}

int ServiceRequest::Send(KIVOUtils::HTTPRequest request, const std::string& proxyUser,
                         const std::string& proxyPassword, int32_t timeoutCapSeconds,
                         std::string& body) {
  // The cap only ever lowers the time-out: a cap of 2 turns 60 seconds into 2, and a cap of 60
  // leaves a 30-second request at 30.
  if (timeoutCapSeconds > 0 && request.timeout > timeoutCapSeconds)
    request.timeout = timeoutCapSeconds;
  KIVOUtils::HTTPConnector connector;
  if (!proxyUser.empty()) (void)connector.setProxyCredentials(proxyUser, proxyPassword);
  std::map<std::string, std::string> headers;
  // Cleared first so that a failed send cannot leave an earlier answer behind.
  body.clear();
  return connector.sendHTTPRequest(request, &headers, body);
}
