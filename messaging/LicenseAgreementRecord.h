#pragma once

#include <string>

namespace VaskSDK {
class AppletMessageManager;
}

// Records the user's acceptance of the licence agreement with the
// provisioning applet ("TMB_Native" 1.0): opens a session, sets the
// agreement information, and closes the session whatever that answered.
class LicenseAgreementRecord {
 public:
  // True exactly when the applet accepted the information (a success node
  // in its answer). Nothing is sent for an empty user id. Every failure is
  // logged under `component`.
  static bool Record(VaskSDK::AppletMessageManager& sender, const std::string& userId,
                     const std::string& locale, const char* component);
};
