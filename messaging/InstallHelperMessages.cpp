/*
 * Builds and reads the XML texts of the install-helper exchange: each builder passes its msgId and
 * fields to Message, which wraps them as children of one msg element, and Field and MessageId read
 * a child of /msg back through an XQuery. AuthSignature derives a token from the UTC minute, so
 * both sides agree when they compute it within the same minute.
 */
#include "messaging/InstallHelperMessages.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/XMLParser.h"

namespace {

std::string Message(const std::vector<std::pair<std::string, std::string>>& children) {
  std::string text;
  // Callers get an empty string, not a partial element, when the XML writer refuses a child value.
  return KIVOUtils::XMLParser::ElementWithChildren("msg", children, text) ? text : "";
}

}  // namespace

std::string InstallHelperMessages::AuthSignature(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char minute[32];
  // tm_mon counts from 0 and tm_year from 1900, so both are shifted; the text is 14 characters and
  // fits the 32-byte buffer.
  std::snprintf(minute, sizeof minute, "%02d%02d%04d:%02d:%02d", utc.tm_mday, utc.tm_mon + 1,
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min);
  const std::string data = std::string("KELPA") + minute + "ZUB";
  unsigned char* digest = nullptr;
  unsigned length = 0;
  if (KIVOUtils::CryptUtils::getHash(reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), digest, length) != 0 ||
      digest == nullptr)
    return "";
  // Takes ownership so the digest buffer is released with delete[] on the return below.
  std::unique_ptr<unsigned char[]> owned(digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // Each byte becomes two lower-case hex digits, high nibble first, e.g. 0x3F gives "3f", so the
    // token is twice the digest length.
    hex += kDigits[owned[i] >> 4];
    hex += kDigits[owned[i] & 0x0F];
  }
  return hex;
}

std::string InstallHelperMessages::Sync() { return Message({{"msgId", "SYNC"}}); }

std::string InstallHelperMessages::Auth(const std::string& token, long pid) {
  return Message({{"msgId", "AUTH"}, {"token", token}, {"pid", std::to_string(pid)}});
}

std::string InstallHelperMessages::AuthResponse(bool elevated, bool genuine) {
  return Message({{"msgId", "AUTH_RESP"},
                  {"eStatus", elevated ? "true" : "false"},
                  {"signStatus", genuine ? "true" : "false"}});
}

std::string InstallHelperMessages::Reinit(const std::string& pipeName) {
  return Message({{"msgId", "REINIT"}, {"pipeName", pipeName}});
}

bool InstallHelperMessages::Field(const std::string& text, const char* child, std::string& value) {
  KIVOUtils::XMLParser document;
  return document.initWithXMLString(text) &&
         document.stringValueForXQuery(std::string("/msg/") + child, value);
}

std::string InstallHelperMessages::MessageId(const std::string& text) {
  std::string id;
  return Field(text, "msgId", id) ? id : "";
}
