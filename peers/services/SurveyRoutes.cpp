/*
 * Registers on a route table the survey's context service, its audience event, its web-analytics
 * beacon and the personalisation service's card request. The two context routes share one
 * in-memory store through a shared pointer that both handlers capture, so the store lives as long
 * as they do; the other routes keep no state. Each handler first checks the request's headers,
 * parameters and body shape, and answers 400 through RequestChecks::Refuse when any of them
 * differs.
 */
#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "peers/services/RequestChecks.h"
#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

using C = RequestChecks;

// Used as a route pattern; it holds no regex special characters, so it matches only itself.
constexpr char kContextPath[] = "/oravo-dez-external/core/v2/context";
// Both the required app-id header and the GET's producerId value.
constexpr char kProducer[] = "qvui_survey";

// The survey data stored per user.
struct ContextStore {
  // Each context handler holds this around its map access, since the handlers run on the server's
  // worker threads.
  std::mutex mutex;  // guards data
  std::map<std::string, std::string> data;
};

// Escapes only "&", "<" and ">", which is enough for element text; "a<b" becomes "a&lt;b".
std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped.push_back(c);
  }
  return escaped;
}

bool ContextHeaders(const httplib::Request& request) {
  // Any Authorization value passes here; the user is read from it separately, so a malformed token
  // gets 401 rather than 400.
  return request.get_header_value("x-oravo-app-id") == kProducer &&
         request.has_header("Authorization");
}

}  // namespace

void AddSurveyRoutes(RouteTable& routes) {
  auto store = std::make_shared<ContextStore>();
  routes.Add(
      "GET", kContextPath,
      [store](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        if (!ContextHeaders(request) || request.get_header_value("Accept") != "application/xml" ||
            !C::HasExactly(request, {"producerId"}) ||
            request.get_param_value("producerId") != kProducer)
          return C::Refuse(response, "context fetch");
        // Checks run in order: a wrong shape gets 400, no bearer user gets 401, and nothing stored
        // for the user gets 404.
        const std::string user = C::BearerUser(request);
        if (user.empty()) {
          response.status = 401;
          return response.set_content("<error>unauthorized</error>", "application/xml");
        }
        // The lock stays held while found->second is copied into the reply, since a POST may
        // replace it meanwhile.
        std::lock_guard<std::mutex> lock(store->mutex);
        auto found = store->data.find(user);
        if (found == store->data.end()) {
          response.status = 404;
          return response.set_content("<error>no context</error>", "application/xml");
        }
        response.set_content("<context-response><context><context-data>" +
                                 XmlEscaped(found->second) +
                                 "</context-data></context></context-response>",
                             "application/xml");
      });
  routes.Add(
      "POST", kContextPath,
      [store](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        Json::Value body;
        std::string errors;
        std::istringstream stream(request.body);
        const bool parsed =
            Json::parseFromStream(Json::CharReaderBuilder(), stream, &body, &errors);
        const std::string user = C::BearerUser(request);
        // The body must have exactly three members, context-key must be the bearer user plus the
        // suffix Profile gives, and delete-on-access must be false. The raw prefix test also
        // requires context-data to come first, which parsing alone would not reveal.
        if (!ContextHeaders(request) ||
            request.get_header_value("Content-Type") != "application/json" || !parsed ||
            !body.isObject() || body.size() != 3 || !body["context-data"].isString() ||
            body["context-key"].asString() != user + "@Oravo" ||
            !body["delete-on-access"].isBool() || body["delete-on-access"].asBool() ||
            request.body.rfind("{\"context-data\":", 0) != 0)
          return C::Refuse(response, "context post");
        if (user.empty()) {
          response.status = 401;
          return response.set_content("{}", "application/json");
        }
        std::lock_guard<std::mutex> lock(store->mutex);
        // A later post for the same user replaces the stored data.
        store->data[user] = body["context-data"].asString();
        response.set_content("{}", "application/json");
      });
  // The audience-management event of a submitted survey.
  routes.Add(
      "GET", "/event",
      [](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        const std::string query = C::RawQuery(request);
        // Tested on the raw query, so order matters: the query must open with
        // "&d_dpid=813&d_dpuuid=" (leading "&" included), be encoded throughout and carry exactly
        // the six names, each once.
        if (query.rfind("&d_dpid=813&d_dpuuid=", 0) != 0 || !C::Encoded(query) ||
            !C::HasExactly(request, {"d_dpid", "d_dpuuid", "skill", "job", "purpose", "product"}))
          return C::Refuse(response, "audience event");
        response.set_content("{}", "application/json");
      });
  // The web-analytics beacon: report suites, version and request id in the path.
  routes.Add(
      "GET", "/b/ss/[a-z]+,[a-z]+/1/[0-9.]+/[0-9A-F]{32}",
      [](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        const std::string query = C::RawQuery(request);
        // The query must be framed by "AQB=1&" and "&AQE=1", and its pageName must start with the
        // survey page prefix.
        if (query.rfind("AQB=1&", 0) != 0 || query.size() < 6 ||
            query.compare(query.size() - 6, 6, "&AQE=1") != 0 || !C::Encoded(query) ||
            request.get_param_value("pageName").rfind("DIZ:DownloadCenter:DownloadSurvey:", 0) != 0)
          return C::Refuse(response, "beacon");
        response.set_content("GIF89a", "image/gif");
      });
}

void AddCarouselRoutes(RouteTable& routes) {
  routes.Add(
      "POST", "/v1/fetchcontent",
      [](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        Json::Value body;
        std::istringstream stream(request.body);
        const bool parsed =
            Json::parseFromStream(Json::CharReaderBuilder(), stream, &body, nullptr);
        if (request.get_header_value("x-api-key") != "IolqebumRiloyfmpy_u0_6" ||
            request.get_header_value("Content-Type") != "application/json" ||
            request.get_header_value("Accept") != "application/json" ||
            request.get_header_value("Authorization").rfind("Bearer ", 0) != 0 || !parsed ||
            !body.isObject() || body["clientCode"].asString() != "divera" ||
            !body["contextualParams"].isObject() ||
            body["contextualParams"]["clientLanguage"].asString().empty() ||
            body["contextualParams"]["productCode"].asString().empty() ||
            !body["surfaceID"].isArray() || body["surfaceID"].size() != 1 ||
            body["surfaceID"][0].asString() != "divera")
          return C::Refuse(response, "carousel request");
        // countryCode is not checked. Without it the card is "card-" with an empty country; with
        // "DE" it is "card-DE" and its content address ends in "/DE".
        const std::string country = body["contextualParams"]["countryCode"].asString();
        response.set_content(
            R"({"cards":[{"cardID":"card-)" + country + R"(","contentURL":"https://cards.test/)" +
                country +
                R"(","actionURL":"https://cards.test/action"}],"cardControl":[{"cardControlAnalyticsParams":{"control":"c1"},"containers":[{"containerAnalyticsParams":{"container":"k1"}}]}],"analyticsParams":{"experience":"e1"}})",
            "application/json");
      });
}

}  // namespace services_peer
