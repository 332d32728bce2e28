#pragma once

#include <string>

// Tells the audience-management service which signed-in user belongs to the
// launch configuration's visitor id. Sent synchronously on the workflow
// thread before the survey is fetched; its answer is not examined.
class AudienceIdSync {
 public:
  // `endpoint` + "/ibs:dpid=813&dpuuid=" + `userId` without the part from
  // its last "@" on + "&d_uuid=" + `visitorId`, both values percent-encoded.
  static std::string BuildUrl(const std::string& endpoint, const std::string& userId,
                              const std::string& visitorId);
  // Sends the sync unless `visitorId` is empty. Always true.
  static bool Send(const std::string& endpoint, const std::string& userId,
                   const std::string& visitorId, const std::string& proxyUser,
                   const std::string& proxyPassword);
};
