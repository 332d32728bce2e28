/*
 * Builds the personalisation request from the signed-in user's profile and the run's facts, posts
 * it, caches the raw answer in personalizedServiceResponse, and reads the first card's address and
 * the carousel's analytics parameters out of that answer. fetchPersonalizedCards is the only
 * method that writes the cached answer. getUrlFromTarvik calls it and also sets cardID, which
 * populateCarouselAnalyticsParam copies into the parameters, so the parameters carry the card only
 * if the address was asked for first. populateCarouselAnalyticsParam reads the cache without
 * fetching, stores its first parsed result and never parses the answer again.
 */
#include "services/PersonalizedCarouselManager.h"

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "services/ServiceNeighbours.h"
#include "services/ServiceRequest.h"
#include "services/VEKUserProfile.h"

using KIVOUtils::JsonUtils;

namespace {

constexpr char kComponent[] = "PersonalizedCarouselManager";
constexpr char kApiKey[] = "IolqebumRiloyfmpy_u0_6";
// Goes into request.timeout. timeoutCapSeconds is passed separately at send time so tests can cut
// a stalled server short.
constexpr int32_t kFetchTimeout = 30;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Element 0 of the array member `name`; null when there is none.
const Json::Value* FirstOf(const Json::Value* object, const char* name) {
  // A null object is accepted so lookups can be chained: FirstOf(FirstOf(&root, "cardControl"),
  // "containers") yields null at the first missing level.
  if (object == nullptr) return nullptr;
  const Json::Value* array = JsonUtils::FindMember(*object, name);
  // A member that is not an array, or an empty one, counts as missing, so both "cards":[] and
  // "cards":{} give null.
  if (array == nullptr || !array->isArray() || array->empty()) return nullptr;
  return &(*array)[0];
}

bool ParseObject(const std::string& text, Json::Value& root) {
  // A successful parse is not enough: a bare array or scalar such as "[1]" is rejected, so later
  // member lookups always run on an object.
  return JsonUtils::Parse(text, root) && root.isObject();
}

}  // namespace

PersonalizedCarouselManager::PersonalizedCarouselManager(VEKUserProfile& signIn)
    : signIn_(signIn) {}

PersonalizedCarouselManager::~PersonalizedCarouselManager() = default;

std::string PersonalizedCarouselManager::getPersonalizedCarouselServiceBody() {
  Json::Value profile;
  const std::string profileJson = signIn_.signedInUser().profileJson;
  // An empty body is returned here, and fetchPersonalizedCards still posts whatever this returns.
  if (!ParseObject(profileJson, profile)) {
    Log(kivo::DEBUG,
        "userprofile json Parsing unsuccessful in getPersonalizedCarouselServiceBody. "
        "userprofile %s",
        profileJson.c_str());
    return "";
  }
  Json::Value body(Json::objectValue);
  body["clientCode"] = "divera";
  Json::Value& context = body["contextualParams"];
  context["clientLanguage"] = ServiceNeighbours::Current().runFacts().locale;
  // countryCode is the only field taken from the profile; language and product come from the run
  // facts.
  context["countryCode"] = JsonUtils::ScalarText(JsonUtils::FindMember(profile, "countryCode"));
  context["productCode"] = ServiceNeighbours::Current().runFacts().sapCode;
  // Appending to a null member turns it into an array, so surfaceID is ["divera"] rather than a
  // string.
  body["surfaceID"].append("divera");
  // The test compares the exact bytes, so the writer's alphabetical key order and the trailing
  // newline are both part of the contract.
  const std::string text = JsonUtils::WriteCompact(body) + "\n";
  Log(kivo::DEBUG, "Msg body for sending request to Tarvik %s", text.c_str());
  return text;
}

bool PersonalizedCarouselManager::fetchPersonalizedCards() {
  // Any held answer short-circuits the request. A failure leaves the cache empty, so each later
  // call retries, and a successful but empty answer also counts as none.
  if (!personalizedServiceResponse.empty()) return true;
  const std::string url = ServiceNeighbours::Current().runFacts().personalizationUrl;
  KIVOUtils::HTTPRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = kFetchTimeout;
  request.body = getPersonalizedCarouselServiceBody();
  request.headers["x-api-key"] = kApiKey;
  request.headers["Content-Type"] = "application/json";
  request.headers["Accept"] = "application/json";
  request.headers["Authorization"] = "Bearer " + signIn_.signedInUser().accessToken;
  std::string user, password, answer;
  ServiceNeighbours::Current().proxyCredentials(user, password);
  // A result of 0 means success. The client tests expect 65 for an unreachable host, 2 for a
  // stalled answer, and the HTTP status for 401 or 500.
  const int result = ServiceRequest::Send(request, user, password, timeoutCapSeconds, answer);
  Log(kivo::INFO, "Return code of http request for fetching tarvik json %d", result);
  if (result == 0) {
    // Any body that arrives with result 0 is cached, even one that is not JSON. getUrlFromTarvik
    // then returns "" on every call without asking again.
    personalizedServiceResponse = answer;
    Log(kivo::DEBUG,
        "Return code of http request for fetching tarvik json %d and responseMessage %s", result,
        answer.c_str());
    (void)IngestWrapper::getInstance()->sendEvent("rez-tarvik-call", "Carousel", "success",
                                                  "tarvik", "", {});
    return true;
  }
  Log(kivo::WARN, "OPS service call failed, HTTPConnector error code - %d!", result);
  // The failure event carries the URL and the numeric result as text; the client tests read
  // tarvik-return-code from the last recorded event.
  ETSWrapper::Params params = {{"tarvik-url", url}, {"tarvik-return-code", std::to_string(result)}};
  (void)ETSWrapper::getInstance()->sendServiceEvent("rez-tarvik-call-fail", params);
  (void)IngestWrapper::getInstance()->sendErrorEvent("rez-tarvik-call", "Carousel", "tarvik",
                                                     result, "diz", url, 0, {});
  return false;
}

std::string PersonalizedCarouselManager::getUrlFromTarvik() {
  // Fetches on first use only; later calls reparse the cached answer.
  if (!fetchPersonalizedCards()) return "";
  Json::Value root;
  if (!ParseObject(personalizedServiceResponse, root)) {
    Log(kivo::DEBUG,
        "personalizedjson json Parsing unsuccessful in getUrlFromTarvik. personalizedjson %s",
        personalizedServiceResponse.c_str());
    return "";
  }
  const Json::Value* card = FirstOf(&root, "cards");
  const Json::Value empty;
  // A missing or non-object first card falls back to an empty value, so the three lookups below
  // find nothing and cardID is reset to empty.
  const Json::Value& first = card != nullptr && card->isObject() ? *card : empty;
  const std::string actionUrl = JsonUtils::ScalarText(JsonUtils::FindMember(first, "actionURL"));
  const std::string contentUrl = JsonUtils::ScalarText(JsonUtils::FindMember(first, "contentURL"));
  // Overwritten on every parse of the answer, even to empty when there is no card;
  // populateCarouselAnalyticsParam copies whatever is held here.
  cardID = JsonUtils::ScalarText(JsonUtils::FindMember(first, "cardID"));
  if (!contentUrl.empty()) {
    Log(kivo::DEBUG, "Returning contentUrl from tarvik %s", contentUrl.c_str());
    return contentUrl;
  }
  Log(kivo::DEBUG, "contentUrl is empty.So returning actionUrl from tarvik %s", actionUrl.c_str());
  return actionUrl;
}

void PersonalizedCarouselManager::populateCarouselAnalyticsParam(
    std::map<std::string, std::string>& params) {
  if (!containerAnalyticsParamsMap.empty()) {
    Log(kivo::DEBUG, "%s", "containerAnalyticsParamsMap already set");
    // map::insert skips keys that params already holds, so once the map is cached a caller's
    // "k":"caller" survives over a cached "k":"service".
    params.insert(containerAnalyticsParamsMap.begin(), containerAnalyticsParamsMap.end());
    return;
  }
  Log(kivo::DEBUG, "%s", "containerAnalyticsParamsMap not set. So fetching data and set it!!!");
  // Never fetches. Without an earlier successful fetch, params is left untouched and nothing is
  // cached, so a later call tries again.
  if (personalizedServiceResponse.empty()) {
    Log(kivo::DEBUG, "%s",
        "personalizedServiceResponse is empty in populateCarouselAnalyticsParam");
    return;
  }
  Json::Value root;
  // An unparsable answer leaves params unchanged and the cache empty.
  if (!ParseObject(personalizedServiceResponse, root)) return;
  Log(kivo::DEBUG, "Now fetching contextParams in populateCarouselAnalyticsParam. Json is %s",
      personalizedServiceResponse.c_str());
  // Takes the first cardControl, then its first container. Either may be null; memberOf turns a
  // null parent or a missing member into a null value, which addAnalyticsParams ignores.
  const Json::Value* control = FirstOf(&root, "cardControl");
  const Json::Value* container = FirstOf(control, "containers");
  const Json::Value null;
  auto memberOf = [&](const Json::Value* object, const char* name) -> const Json::Value& {
    const Json::Value* member = object == nullptr ? nullptr : JsonUtils::FindMember(*object, name);
    return member == nullptr ? null : *member;
  };
  // The order sets precedence, because each later call overwrites the keys of the earlier ones.
  // With b set to "box", "ctl" and "root" at the three levels, the result is b="root".
  addAnalyticsParams(memberOf(container, "containerAnalyticsParams"), params);
  addAnalyticsParams(memberOf(control, "cardControlAnalyticsParams"), params);
  addAnalyticsParams(memberOf(&root, "analyticsParams"), params);
  // Always added, even when empty, so the cached map is non-empty after the first parsed answer.
  params["cardID"] = cardID;
  // The caller's own entries are cached too and are handed to every later caller.
  containerAnalyticsParamsMap.insert(params.begin(), params.end());
}

void PersonalizedCarouselManager::addAnalyticsParams(const Json::Value& value,
                                                     std::map<std::string, std::string>& params) {
  // Values that are not objects, and empty objects, add nothing.
  if (!value.isObject() || value.empty()) return;
  for (const std::string& name : value.getMemberNames()) {
    const std::string text = JsonUtils::ScalarText(&value[name]);
    // The tests show 3 rendered as "3" and true as "true". A member whose text is empty, like
    // "e":"", is skipped, so it never overwrites a value from an earlier level.
    if (!text.empty()) params[name] = text;
  }
}
