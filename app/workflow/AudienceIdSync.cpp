/*
 * Builds and sends the audience id-sync GET, and ignores its outcome.
 */
#include "app/workflow/AudienceIdSync.h"

#include <map>

#include "foundation/utils/HTTPConnector.h"
#include "services/ServiceRequest.h"

std::string AudienceIdSync::BuildUrl(const std::string& endpoint, const std::string& userId,
                                     const std::string& visitorId) {
  // rfind yields npos when there is no '@', and substr(0, npos) keeps the whole id; "a@b@X"
  // becomes "a@b".
  return endpoint +
         "/ibs:dpid=813&dpuuid=" + ServiceRequest::Encoded(userId.substr(0, userId.rfind('@'))) +
         "&d_uuid=" + ServiceRequest::Encoded(visitorId);
}

bool AudienceIdSync::Send(const std::string& endpoint, const std::string& userId,
                          const std::string& visitorId, const std::string& proxyUser,
                          const std::string& proxyPassword) {
  // Without a visitor id nothing is sent, and the call still reports success.
  if (visitorId.empty()) return true;
  KIVOUtils::HTTPRequest request;
  request.url = BuildUrl(endpoint, userId, visitorId);
  request.method = "GET";
  request.timeout = 60;
  // No logger: the sync's lines stay out of the installer's log.
  KIVOUtils::HTTPConnector connector;
  connector.setProxyCredentials(proxyUser, proxyPassword);
  std::map<std::string, std::string> headers;
  std::string body;
  // The response headers, body and the call's result are discarded; Send answers true either way.
  connector.sendHTTPRequest(request, &headers, body);
  return true;
}
