#pragma once

#include <string>

namespace AnalyticsFramework {

// The client application on whose behalf ZIR events are sent.
class ClientAppDescriptor {
 public:
  std::string clientAppName;
  std::string clientAppVersion;
  std::string etsPrefix;

  // "<ClientAppDescriptor>" with the children "clientAppName",
  // "clientAppVersion" and "etsPrefix", in that order, each also when empty.
  // False when the document cannot be built (a value XML cannot hold).
  bool toXMLString(std::string& out) const;
};

}  // namespace AnalyticsFramework
