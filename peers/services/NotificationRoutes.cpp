/*
 * Registers one POST route that imitates an SMS-sending endpoint and only validates requests. A
 * request passes when its headers match an exact set and its XML body holds exactly the three
 * expected children, in order, with a known template. Anything else gets 400 with a JSON error. A
 * passing request gets 201, or 200 when its phone number equals the plain-OK number, so a test can
 * choose either success code.
 */
#include <string>
#include <vector>

#include "foundation/utils/XMLParser.h"
#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

constexpr char kApiKey[] = "IolqebumRiloyfmpy_u0_6";
constexpr char kTemplatePrefix[] = "com.oravo.diz.v1:mobile.application.";
// The phone number with which a test asks for a plain 200.
constexpr char kPlainOkNumber[] = "200";

// None (nobody signed in: the installer's HTTP layer leaves an empty header
// out), empty, or a bearer token.
bool AuthorizationAcceptable(const httplib::Request& request) {
  const std::string value = request.get_header_value("Authorization");
  // An absent header and an empty one both read as "" and pass. A bearer value needs at least one
  // character after the 7-character "Bearer " prefix, so "Bearer " alone is refused.
  return value.empty() || (value.rfind("Bearer ", 0) == 0 && value.size() > 7);
}

bool HeadersAcceptable(const httplib::Request& request) {
  // Every header is compared exactly, so an Accept or Content-Type with added parameters (such as
  // "; charset=utf-8") fails. The same key must appear as both x-api-key and x-oravo-app-id.
  return request.get_header_value("Accept") == "application/json" &&
         AuthorizationAcceptable(request) &&
         request.get_header_value("Content-Type") == "application/xml" &&
         request.get_header_value("x-api-key") == kApiKey &&
         request.get_header_value("x-oravo-app-id") == kApiKey;
}

// The "send-sms-request" document with exactly "phone-number", "locale" and
// "template-name", in that order, and a template this service knows.
bool BodyAcceptable(const std::string& body, std::string& phoneNumber) {
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLString(body) || !document.nodeExistsXQuery("/send-sms-request"))
    return false;
  int count = 0;
  void* children = document.getNodeListForXQuery("/send-sms-request/*", &count);
  const std::vector<std::string> expected = {"phone-number", "locale", "template-name"};
  // A null list, or any child count other than three, fails before indexing. A fourth child is
  // refused even if its name is one of the known three.
  if (children == nullptr || count != static_cast<int>(expected.size())) return false;
  for (int i = 0; i < count; ++i) {
    const auto named = document.getMapOfNode(document.getNodeAtIndexFromNodeList(children, i));
    // Each child's map must hold exactly one entry, keyed by the name expected at position i. This
    // checks the names and their order together.
    if (named.size() != 1 || named.begin()->first != expected[i]) return false;
  }
  std::string locale, templateName;
  (void)document.stringValueForXQuery("/send-sms-request/phone-number", phoneNumber);
  if (!document.stringValueForXQuery("/send-sms-request/locale", locale) || locale.empty() ||
      !document.stringValueForXQuery("/send-sms-request/template-name", templateName))
    return false;
  // The name must start with the prefix and add at least one more character, so the bare prefix is
  // refused.
  return templateName.rfind(kTemplatePrefix, 0) == 0 &&
         templateName.size() > std::string(kTemplatePrefix).size();
}

}  // namespace

void AddNotificationRoutes(RouteTable& routes) {
  routes.Add("POST", "/ans/v1/sms",
             [](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
               std::string phoneNumber;
               if (!HeadersAcceptable(request) || !BodyAcceptable(request.body, phoneNumber)) {
                 response.status = 400;
                 response.set_content(R"({"error":"bad request"})", "application/json");
                 return;
               }
               // For example, a phone number of "200" gets 200, while "+15550100" or an empty
               // number gets 201. Both get the same queued body.
               response.status = phoneNumber == kPlainOkNumber ? 200 : 201;
               response.set_content(R"({"status":"queued"})", "application/json");
             });
}

}  // namespace services_peer
