/*
 * Imitates an identity service's sign-in endpoints: each handler checks its request's exact
 * parameter set, encoding, headers and fixed values through RequestChecks, refuses anything else,
 * then answers with a redirect or JSON. The user's name travels inside the credentials: sign-ins
 * end at a redirect with code "code-<user>" or device token "dt-<user>", the token route turns a
 * code into a device token and a device token into a profile, and organizations and jump tokens
 * come from bearer values. AddIdentityRoutes binds the handlers to paths, with the sign-in flow
 * fixed at registration.
 */
#include <cctype>
#include <string>

#include "peers/services/RequestChecks.h"
#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

using C = RequestChecks;

// Fixed identifiers requests must match exactly: kClientId for the installer's own calls,
// kWebClientId for the code exchange and the web sign-in.
constexpr char kClientId[] = "IolqebumRiloyfmpy_u0_6";
constexpr char kWebClientId[] = "PabxjbyqJbhjqpuojOja_d0_6";
constexpr char kScope[] =
    "openid,OravoID,quorvane,quorvane_sdk,read_organizations,sao.qve_private,"
    "additional_info.account_type";
// Compared after decoding; since only scope and redirect_uri may stay raw, its quotes and braces
// must arrive percent-encoded.
constexpr char kState[] = "{\"ac\":\"DEZezudazid\",\"av\":\"5.0.1.381\"}";
// The users the sign-in page, the browser's web sign-in, the type-3 window
// and the social sign-in sign in.
constexpr char kPageUser[] = "tester";
constexpr char kWebUser[] = "websso";
constexpr char kType3User[] = "type3";
constexpr char kSocialUser[] = "social";
// Where both end: the installer's first-run redirect address.
constexpr char kRedirect[] = "https://welcome.quorvane.example/";

// Exactly 32 characters, all uppercase hex digits; lowercase letters fail.
bool IsDeviceId(const std::string& id) {
  if (id.size() != 32) return false;
  return id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A client secret: a GUID text in lower case.
bool IsSecret(const std::string& secret) {
  // Hyphens exactly at 8, 13, 18 and 23 (the 8-4-4-4-12 layout) and lowercase hex elsewhere; any
  // uppercase hex digit fails.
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

// `text` with everything but unreserved characters percent-encoded.
std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    // Unreserved characters pass; others become %XX in uppercase hex, so "a b/" gives "a%20b%2F".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// This server's page `path` for the device of the sign-in.
std::string Page(const httplib::Request& request, const std::string& path,
                 const std::string& deviceId) {
  // Built from the Host header, so the page points back at whatever name the client used for this
  // server, always over https.
  return "https://" + request.get_header_value("Host") + path + "?device_id=" + deviceId;
}

// A page that, shown a moment, goes on to `next` as a signing-in user would.
void Interlude(httplib::Response& response, const std::string& title, const std::string& next) {
  // `next` is percent-encoded, so no quote or tag in it can end the script string, and
  // decodeURIComponent restores it; the page moves on after 300 ms.
  response.set_content("<!DOCTYPE html><html><head><title>" + title + "</title></head><body><p>" +
                           title + "</p><script>setTimeout(function () { location.replace(" +
                           "decodeURIComponent('" + Encode(next) + "')); }, 300);</script>" +
                           "</body></html>",
                       "text/html");
}

// The pages of the type-3 and social sign-ins name the sign-in's device.
bool ForDevice(const httplib::Request& request) {
  return C::HasExactly(request, {"device_id"}) && IsDeviceId(request.get_param_value("device_id"));
}

void Providers(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  // The query must be fully percent-encoded, and the client id must come twice, as parameter and
  // as X-VEK-ClientId header.
  if (!C::HasExactly(request, {"device_id", "client_id"}) || !C::Encoded(C::RawQuery(request)) ||
      !IsDeviceId(request.get_param_value("device_id")) ||
      request.get_param_value("client_id") != kClientId ||
      request.get_header_value("X-VEK-ClientId") != kClientId)
    return C::Refuse(response, "providers request");
  Json(response, R"({"providers":["google","apple"]})");
}

// The sign-in page: the user signs in at once and is sent to the redirect
// address with an authorisation code; or, as `flow` says, chooses the
// type-3 sign-in (a page in a window of its own) or a social one (in the
// browser, while the sign-in view waits).
void Authorize(const std::string& flow, const httplib::Request& request,
               httplib::Response& response) {
  // ctx_id is optional; its presence picks which exact parameter set the query must have.
  const bool context = request.has_param("ctx_id");
  const bool shape =
      context ? C::HasExactly(request, {"client_id", "state", "response_type", "device_id",
                                        "device_name", "scope", "redirect_uri",
                                        "force_marketing_permission", "locale", "ctx_id"})
              : C::HasExactly(request,
                              {"client_id", "state", "response_type", "device_id", "device_name",
                               "scope", "redirect_uri", "force_marketing_permission", "locale"});
  // The scope list keeps its commas and the redirect address comes as it
  // is; every other value is percent-encoded.
  const std::string query = C::RawQuery(request);
  const std::string redirect = C::RawValue(query, "redirect_uri");
  if (!shape || !C::EncodedBut(query, {"scope", "redirect_uri"}) ||
      request.get_param_value("client_id") != kClientId ||
      request.get_param_value("state") != kState ||
      request.get_param_value("response_type") != "device" ||
      !IsDeviceId(request.get_param_value("device_id")) ||
      request.get_param_value("device_name").empty() || C::RawValue(query, "scope") != kScope ||
      C::After(redirect, "https://").empty() || redirect.back() != '/' ||
      request.get_param_value("locale").empty())
    return C::Refuse(response, "authorize request");
  const std::string device = request.get_param_value("device_id");
  response.status = 302;
  if (flow == "type3") {
    // The nested page address is encoded whole, so its own query survives as one parameter value.
    response.set_header("Location", redirect + "type3?redirect_url=" +
                                        Encode(Page(request, "/vek/type3/v1/signin", device)));
  } else if (flow == "social") {
    response.set_header(
        "Location", redirect + "delegation_start?internal_url=" +
                        Encode(Page(request, "/vek/social/v1/wait", device)) +
                        "&external_url=" + Encode("https://social.test/signin?device=" + device));
  } else {
    response.set_header("Location", redirect + "?code=code-" + kPageUser);
  }
}

// The type-3 window's page: the user signs in there, and it ends at the
// redirect address with the device token.
void Type3SignIn(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  if (!ForDevice(request)) return C::Refuse(response, "type-3 page request");
  // Ends at the fixed kRedirect, not at the redirect the sign-in page was given.
  Interlude(response, "Company sign-in", std::string(kRedirect) + "?device_token=dt-" + kType3User);
}

// The sign-in view's page while the browser signs in: once done, it ends the
// social sign-in with the page that finishes it.
void SocialWait(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  if (!ForDevice(request)) return C::Refuse(response, "social wait request");
  Interlude(
      response, "Continue in your browser",
      std::string(kRedirect) + "delegation_end?internal_url=" +
          Encode(Page(request, "/vek/social/v1/finish", request.get_param_value("device_id"))));
}

void SocialFinish(const httplib::Request& request, const std::smatch&,
                  httplib::Response& response) {
  if (!ForDevice(request)) return C::Refuse(response, "social finish request");
  response.status = 302;
  response.set_header("Location", std::string(kRedirect) + "?code=code-" + kSocialUser);
}

void Token(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  // Parameters come from the form body; a non-empty query string is refused, and only scope may
  // keep raw characters.
  if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
      !C::EncodedBut(request.body, {"scope"}) || !C::RawQuery(request).empty())
    return C::Refuse(response, "token request");
  const std::string grant = request.get_param_value("grant_type");
  // Code grant with kWebClientId: the user is what C::After leaves of the code after "code-", and
  // an empty result answers 401 rather than a refusal.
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
  // Device grant with kClientId: the raw scope must equal kScope and locale be exactly en_US; the
  // answer is C::Profile of the token's user.
  if (grant == "device") {
    const std::string user = C::After(request.get_param_value("device_token"), "dt-");
    if (!C::HasExactly(request, {"grant_type", "device_id", "device_token", "client_id",
                                 "client_secret", "scope", "locale"}) ||
        !IsDeviceId(request.get_param_value("device_id")) ||
        request.get_param_value("client_id") != kClientId ||
        !IsSecret(request.get_param_value("client_secret")) ||
        C::RawValue(request.body, "scope") != kScope ||
        request.get_param_value("locale") != "en_US")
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
  // Allowing only client_id keeps the token out of the query.
  if (!C::HasExactly(request, {"client_id"}) || request.get_param_value("client_id") != kClientId ||
      request.get_header_value("X-VEK-ClientId") != kClientId)
    return C::Refuse(response, "organizations request");
  const std::string user = C::BearerUser(request);
  if (user.empty()) {
    response.status = 401;
    return Json(response, R"({"error":"unauthorized"})");
  }
  // User "tester" gets organizations ORG-tester-1 and ORG-tester-2.
  Json(response, R"([{"orgRef":{"ident":"ORG-)" + user + R"(-1"}},{"orgRef":{"ident":"ORG-)" +
                     user + R"(-2"}}])");
}

void JumpToken(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  // Form body with only target_scope left raw, the client id in both header and body, and
  // target_redirect_uri containing the fixed fragment anywhere.
  if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
      request.get_header_value("X-VEK-ClientId") != kClientId ||
      !C::EncodedBut(request.body, {"target_scope"}) ||
      !C::HasExactly(request, {"bearer_token", "target_client_id", "target_redirect_uri",
                               "target_scope", "target_response_type", "locale", "client_id"}) ||
      request.get_param_value("client_id") != kClientId ||
      request.get_param_value("target_redirect_uri").find("mv=product&mv2=oqvx") ==
          std::string::npos)
    return C::Refuse(response, "jump token request");
  const std::string user = C::After(request.get_param_value("bearer_token"), "at-");
  // A bearer token with no user after "at-", or an empty target client id, answers 401 rather than
  // a refusal.
  if (user.empty() || request.get_param_value("target_client_id").empty()) {
    response.status = 401;
    return Json(response, R"({"error":"unauthorized"})");
  }
  Json(response, "{\"jump\":\"https://jump.test/j/" + user + "\"}");
}

void WebSsoUrls(const httplib::Request& request, const std::smatch&, httplib::Response& response) {
  // The raw scope must be "allow_ac_dt_exchange," followed by kScope, and the decoded redirect_uri
  // must equal kRedirect exactly.
  if (!C::HasExactly(request, {"client_id", "redirect_uri", "scope", "locale"}) ||
      !C::EncodedBut(C::RawQuery(request), {"scope"}) ||
      request.get_param_value("client_id") != kWebClientId ||
      C::RawValue(C::RawQuery(request), "scope") != std::string("allow_ac_dt_exchange,") + kScope ||
      request.get_param_value("redirect_uri") != kRedirect)
    return C::Refuse(response, "web sign-in request");
  // The internal page waits for the browser's sign-in, which this user
  // completes at once.
  Json(response, "{\"internal_url\":\"https://" + request.get_header_value("Host") +
                     "/dazu/delegation/browser/v1/poll\","
                     "\"external_url\":\"https://sso.test/external\"}");
}

void WebSsoPoll(const httplib::Request&, const std::smatch&, httplib::Response& response) {
  // Checks nothing: every poll ends at once with code "code-websso".
  response.status = 302;
  response.set_header("Location", std::string(kRedirect) + "?code=code-" + kWebUser);
}

}  // namespace

// signInFlow is copied into the authorize handler, so the flow stays fixed for as long as the
// routes exist.
void AddIdentityRoutes(RouteTable& routes, const std::string& signInFlow) {
  routes.Add("GET", "/vek/social/v1/providers", Providers);
  routes.Add(
      "GET", "/vek/authorize/v1/",
      [signInFlow](const httplib::Request& request, const std::smatch&,
                   httplib::Response& response) { Authorize(signInFlow, request, response); });
  routes.Add("GET", "/vek/type3/v1/signin", Type3SignIn);
  routes.Add("GET", "/vek/social/v1/wait", SocialWait);
  routes.Add("GET", "/vek/social/v1/finish", SocialFinish);
  routes.Add("POST", "/vek/token/v1", Token);
  routes.Add("GET", "/vek/organizations/v2", Organizations);
  routes.Add("POST", "/vek/jumptoken/v1", JumpToken);
  routes.Add("GET", "/dazu/delegation/browser/v1/urls", WebSsoUrls);
  routes.Add("GET", "/dazu/delegation/browser/v1/poll", WebSsoPoll);
}

}  // namespace services_peer
