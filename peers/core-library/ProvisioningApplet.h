#pragma once

#include <map>
#include <mutex>
#include <string>

// The provisioning applet "TMB_Native" 1.0 of the core library peer: keeps
// licence-agreement sessions and, on a committed close, appends the
// agreement to its own record file (LicenseAgreements.xml in the shared
// desktop-common folder's "TMB"), written whole under a temporary name.
class ProvisioningApplet {
 public:
  static std::string RecordPath();
  // The answer to one of its messages; "" for a name it does not know.
  std::string handle(const std::string& messageName, const std::string& payload);

 private:
  struct Session {
    std::string dguid, locale;
    bool informationSet = false;
  };
  std::mutex lock_;
  std::map<std::string, Session> sessions_;
  int nextSession_ = 1;
};
