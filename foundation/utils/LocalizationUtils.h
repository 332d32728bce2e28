#pragma once

#include <map>
#include <string>

namespace KIVOUtils {

class LocalizationUtils {
 public:
  // The user's first preferred language that has a code of the system
  // ("en_US" form), "en_US" when none has; always true.
  static bool GetOSLocale(std::string& locale);
};

}  // namespace KIVOUtils

// Tag (RFC 1766, e.g. "en-GB") to locale code; false and `code` unchanged when
// the tag has no code.
bool Convert1766ToOravoLanguage(const std::string& tag, std::string& code);
// The fixed conversion table, built on first use.
const std::map<std::string, std::string>& GetOravoLanguageConversionTable();
