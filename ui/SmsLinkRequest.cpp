/*
 * Turns the page's "sendSMS" JSON into an XML send-sms-request and POSTs it to the SMS service URL
 * from the product info. The phone number comes from the page, the locale from the app, and the
 * template name is a fixed prefix plus "mobileApp". The request carries the signed-in user's
 * bearer token, the API-key headers and the app's proxy credentials. The HTTP status goes back to
 * the page as "sendSMSResponse". Data that does not parse gets no answer at all; a body that
 * cannot be built is reported as code 0 and nothing is sent.
 */
#include "ui/SmsLinkRequest.h"

#include <json/value.h>

#include <map>
#include <string>

#include "app/ProductInfo.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/HTTPConnector.h"
#include "foundation/utils/HTTPRequest.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"
#include "ui/ViewMediatorBase.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageJson.h"

namespace {

constexpr char kComponent[] = "ViewMediatorBase";
// With "mobileApp" "Sketch" the template is this prefix followed by "Sketch"; with no "mobileApp",
// only the prefix is sent, which the tests' local service refuses with 400.
constexpr char kTemplatePrefix[] = "com.oravo.diz.v1:mobile.application.";
// The notification service knows the installer by this key and application id.
constexpr char kApiKey[] = "IolqebumRiloyfmpy_u0_6";
// Only 201 counts as success; a 200 from the service is reported as "error".
constexpr int kSmsCreated = 201;

// The "send-sms-request" document; false when a text cannot go into XML.
bool RequestBody(const std::string& phoneNumber, const std::string& locale,
                 const std::string& templateName, std::string& body) {
  // The elements go in this order, and the service refuses any other order. The chain stops at the
  // first step that fails, for example text holding a control character.
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  return document.initWithXMLString("<send-sms-request/>") && document.getRootNode(root) &&
         root != nullptr && document.addChildToNode("phone-number", phoneNumber, root) &&
         document.addChildToNode("locale", locale, root) &&
         document.addChildToNode("template-name", templateName, root) &&
         document.getXMLString(body);
}

std::string SmsResponse(int code) {
  Json::Value object(Json::objectValue);
  object["status"] = code == kSmsCreated ? "success" : "error";
  // The code is sent as text, so 201 becomes {"responseCode":"201","status":"success"}.
  object["responseCode"] = std::to_string(code);
  return ViewMessageJson::Write(object);
}

}  // namespace

void SmsLinkRequest::Send(ViewMediatorBase& mediator, ViewMediatorNeighbours& app,
                          const std::string& data) {
  Json::Value object;
  // Data that is not a JSON object returns here, so the page hears nothing.
  if (!ViewMessageJson::Parse(data, object)) return;
  const std::string templateName = kTemplatePrefix + ViewMessageJson::Text(object, "mobileApp");
  KIVOUtils::HTTPRequest request;
  if (!RequestBody(ViewMessageJson::Text(object, "phoneNumber"), app.locale(), templateName,
                   request.body)) {
    // Nothing was sent: the page hears of it as of a request that got no answer.
    LogComponent(kivo::ERROR, kComponent, "", "%s", "Failed to build the SMS request");
    mediator.sendMessageToView("sendSMSResponse", SmsResponse(0));
    return;
  }
  // An empty token gives an empty Authorization value rather than "Bearer ", which the service
  // refuses.
  const std::string token = app.accessToken();
  request.url = app.productInfo().GetSmsServiceUrl();
  request.method = "POST";
  request.timeout = 60;
  request.compression = false;
  request.headers = {{"Accept", "application/json"},
                     {"Authorization", token.empty() ? "" : "Bearer " + token},
                     {"Content-Type", "application/xml"},
                     {"x-api-key", kApiKey},
                     {"x-oravo-app-id", kApiKey}};
  KIVOUtils::HTTPConnector connector;
  std::string user, password;
  bool remember = false;
  app.getProxyCredentials(user, password, remember);
  (void)connector.setProxyCredentials(user, password);
  std::map<std::string, std::string> responseHeaders;
  std::string responseBody;
  (void)connector.sendHTTPRequest(request, &responseHeaders, responseBody);
  mediator.sendMessageToView("sendSMSResponse", SmsResponse(connector.getHTTPResponseCode()));
  LogComponent(kivo::INFO, kComponent, "", "ctx response %s", responseBody.c_str());
}
