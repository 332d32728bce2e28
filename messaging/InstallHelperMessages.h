#pragma once

#include <ctime>
#include <string>

// The texts the installer and the install helper exchange, one XML text per
// bridge packet (packet id 10): SYNC and AUTH_RESP from the helper, AUTH and
// REINIT from the client. Both sides build and read them here.
class InstallHelperMessages {
 public:
  static constexpr unsigned int kPacketId = 10;

  // The AUTH token for the UTC minute of `now`: the lower-case hex MD5 of
  // "KELPA" + "DDMMYYYY:HH:MM" + "ZUB". It changes every minute.
  static std::string AuthSignature(std::time_t now);

  static std::string Sync();
  static std::string Auth(const std::string& token, long pid);
  static std::string AuthResponse(bool elevated, bool genuine);
  static std::string Reinit(const std::string& pipeName);

  // The text of /msg/<child>; false when the text is not XML or has none.
  static bool Field(const std::string& text, const char* child, std::string& value);
  // "/msg/msgId", or "" when there is none.
  static std::string MessageId(const std::string& text);
};
