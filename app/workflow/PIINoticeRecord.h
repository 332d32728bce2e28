#pragma once

#include <string>

// The record of the personal-data notice's acceptance: one small XML file
// per user, "<application support>/Oravo/PII/com.oravo.pii.prefs", with a
// root "prefs" and one "property" element per value (name in its "key"
// attribute). Read and written on the workflow thread of the unelevated
// process.
class PIINoticeRecord {
 public:
  // What an acceptance records besides the notice version and the time.
  struct Acceptance {
    std::string oravoID;             // the signed-in user's e-mail address
    std::string userGuid;            // the signed-in user's id
    std::string locale;              // the run's locale
    std::string consentButtonLabel;  // the localized text of the accepting button
  };

  // The file's path on disk; "" when the user's folder is unknown.
  static std::string Path();
  // True when the file says "piiNoticeShown" is "YES" (any case). A file that
  // cannot be read or parsed counts as not accepted; a folder in its place
  // is removed.
  static bool IsAccepted();
  // Writes the acceptance with the current local time, replacing the file
  // (or a folder in its place) whole. False, logged, when it cannot be
  // written: the notice is then shown again at the next run.
  static bool Save(const Acceptance& acceptance);
};
