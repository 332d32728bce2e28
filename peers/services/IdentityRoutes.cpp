#include "peers/services/RequestChecks.h"
#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

using C = RequestChecks;

constexpr char kClientId[] = "IolqebumRiloyfmpy_u0_6";
constexpr char kWebClientId[] = "PabxjbyqJbhjqpuojOja_d0_6";
constexpr char kScope[] =
    "openid,OravoID,quorvane,quorvane_sdk,read_organizations,sao.qve_private,"
    "additional_info.account_type";
constexpr char kState[] = "{\"ac\":\"DEZezudazid\",\"av\":\"5.0.1.381\"}";
// The users the sign-in page and the browser's web sign-in sign in.
constexpr char kPageUser[] = "tester";
constexpr char kWebUser[] = "websso";
// Where both end: the installer's first-run redirect address.
constexpr char kRedirect[] = "https://welcome.quorvane.example/";

bool IsDeviceId(const std::string& id) {
  if (id.size() != 32) return false;
  return id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A client secret: a GUID text in lower case.
bool IsSecret(const std::string& secret) {
  if (secret.size() != 36) return false;
  for (size_t i = 0; i < secret.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (secret[i] == '-')) return false;
    if (!hyphen && std::string("0123456789abcdef").find(secret[i]) == std::string::npos)
      return false;
  }
  return true;
}

void Json(httplib::Response& response, const std::string& body) {
  response.set_content(body, "application/json");
}

void Providers(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  if (!C::HasExactly(request, {"device_id", "client_id"}) || !C::Encoded(C::RawQuery(request)) ||
      !IsDeviceId(request.get_param_value("device_id")) ||
      request.get_param_value("client_id") != kClientId ||
      request.get_header_value("X-VEK-ClientId") != kClientId)
    return C::Refuse(response, "providers request");
  Json(response, R"({"providers":["google","apple"]})");
}

// The sign-in page: the user signs in at once and is sent to the redirect
// address with an authorisation code.
void Authorize(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  const bool context = request.has_param("ctx_id");
  const bool shape =
      context ? C::HasExactly(request, {"client_id", "state", "response_type", "device_id",
                                        "device_name", "scope", "redirect_uri",
                                        "force_marketing_permission", "locale", "ctx_id"})
              : C::HasExactly(request,
                              {"client_id", "state", "response_type", "device_id", "device_name",
                               "scope", "redirect_uri", "force_marketing_permission", "locale"});
  const std::string redirect = request.get_param_value("redirect_uri");
  if (!shape || !C::Encoded(C::RawQuery(request)) ||
      request.get_param_value("client_id") != kClientId ||
      request.get_param_value("state") != kState ||
      request.get_param_value("response_type") != "device" ||
      !IsDeviceId(request.get_param_value("device_id")) ||
      request.get_param_value("device_name").empty() ||
      request.get_param_value("scope") != kScope || C::After(redirect, "https://").empty() ||
      redirect.back() != '/' || request.get_param_value("locale").empty())
    return C::Refuse(response, "authorize request");
  response.status = 302;
  response.set_header("Location", redirect + "?code=code-" + kPageUser);
}

void Token(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
      !C::Encoded(request.body) || !C::RawQuery(request).empty())
    return C::Refuse(response, "token request");
  const std::string grant = request.get_param_value("grant_type");
  if (grant == "bearer_authorization_code_device") {
    const std::string user = C::After(request.get_param_value("code"), "code-");
    if (!C::HasExactly(request,
                       {"grant_type", "device_id", "code", "client_id", "client_secret"}) ||
        !IsDeviceId(request.get_param_value("device_id")) ||
        request.get_param_value("client_id") != kWebClientId ||
        !IsSecret(request.get_param_value("client_secret")))
      return C::Refuse(response, "code request");
    if (user.empty()) {
      response.status = 401;
      return Json(response, R"({"error":"invalid_code"})");
    }
    return Json(response, "{\"device_token\":\"dt-" + user + "\"}");
  }
  if (grant == "device") {
    const std::string user = C::After(request.get_param_value("device_token"), "dt-");
    if (!C::HasExactly(request, {"grant_type", "device_id", "device_token", "client_id",
                                 "client_secret", "scope", "locale"}) ||
        !IsDeviceId(request.get_param_value("device_id")) ||
        request.get_param_value("client_id") != kClientId ||
        !IsSecret(request.get_param_value("client_secret")) ||
        request.get_param_value("scope") != kScope || request.get_param_value("locale") != "en_US")
      return C::Refuse(response, "device token request");
    if (user.empty()) {
      response.status = 401;
      return Json(response, R"({"error":"invalid_token"})");
    }
    return Json(response, C::Profile(user));
  }
  C::Refuse(response, "grant type");
}

// The token travels in the header only.
void Organizations(const httplib::Request& request, const std::smatch&,
                   httplib::Response& response) {
  if (!C::HasExactly(request, {"client_id"}) || request.get_param_value("client_id") != kClientId ||
      request.get_header_value("X-VEK-ClientId") != kClientId)
    return C::Refuse(response, "organizations request");
  const std::string user = C::BearerUser(request);
  if (user.empty()) {
    response.status = 401;
    return Json(response, R"({"error":"unauthorized"})");
  }
  Json(response, R"([{"orgRef":{"ident":"ORG-)" + user + R"(-1"}},{"orgRef":{"ident":"ORG-)" +
                     user + R"(-2"}}])");
}

void JumpToken(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
      request.get_header_value("X-VEK-ClientId") != kClientId || !C::Encoded(request.body) ||
      !C::HasExactly(request, {"bearer_token", "target_client_id", "target_redirect_uri",
                               "target_scope", "target_response_type", "locale", "client_id"}) ||
      request.get_param_value("client_id") != kClientId ||
      request.get_param_value("target_redirect_uri").find("mv=product&mv2=oqvx") ==
          std::string::npos)
    return C::Refuse(response, "jump token request");
  const std::string user = C::After(request.get_param_value("bearer_token"), "at-");
  if (user.empty() || request.get_param_value("target_client_id").empty()) {
    response.status = 401;
    return Json(response, R"({"error":"unauthorized"})");
  }
  Json(response, "{\"jump\":\"https://jump.test/j/" + user + "\"}");
}

void WebSsoUrls(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  if (!C::HasExactly(request, {"client_id", "redirect_uri", "scope", "locale"}) ||
      !C::Encoded(C::RawQuery(request)) || request.get_param_value("client_id") != kWebClientId ||
      request.get_param_value("scope") != std::string("allow_ac_dt_exchange,") + kScope ||
      request.get_param_value("redirect_uri") != kRedirect)
    return C::Refuse(response, "web sign-in request");
  // The internal page waits for the browser's sign-in, which this user
  // completes at once.
  Json(response, "{\"internal_url\":\"https://" + request.get_header_value("Host") +
                     "/dazu/delegation/browser/v1/poll\","
                     "\"external_url\":\"https://sso.test/external\"}");
}

void WebSsoPoll(const httplib::Request&, const std::smatch&, httplib::Response& response) {
  response.status = 302;
  response.set_header("Location", std::string(kRedirect) + "?code=code-" + kWebUser);
}

}  // namespace

void AddIdentityRoutes(RouteTable& routes) {
  routes.Add("GET", "/vek/social/v1/providers", Providers);
  routes.Add("GET", "/vek/authorize/v1/", Authorize);
  routes.Add("POST", "/vek/token/v1", Token);
  routes.Add("GET", "/vek/organizations/v2", Organizations);
  routes.Add("POST", "/vek/jumptoken/v1", JumpToken);
  routes.Add("GET", "/dazu/delegation/browser/v1/urls", WebSsoUrls);
  routes.Add("GET", "/dazu/delegation/browser/v1/poll", WebSsoPoll);
}

}  // namespace services_peer
