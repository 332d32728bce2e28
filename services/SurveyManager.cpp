/*
 * Runs the survey's round trip against three services. fetchSurvey reads the stored answers out of
 * the context service's XML reply, and parseSurveyData fills skill, job and purpose from them.
 * setSurveyAnswers merges the page's answers into those fields and into the surveyData JSON
 * without overwriting stored values. submitSurvey then sends the audience event, posts surveyData
 * back and sends the analytics beacon, built from these fields, the run facts and the signed-in
 * user. productKey selects which product's skill is read and written, so it must be set before
 * parsing or merging.
 */
#include "services/SurveyManager.h"

#include <json/value.h>

#include <utility>
#include <vector>

#include "analytics/IngestWrapper.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "services/ServiceNeighbours.h"
#include "services/ServiceRequest.h"
#include "services/VEKUserProfile.h"

using KIVOUtils::JsonUtils;

namespace {

constexpr char kComponent[] = "SurveyManager";
// Sent both as the context service's producerId query value and as the x-oravo-app-id header.
constexpr char kProducer[] = "qvui_survey";
// In seconds; each is lowered further when timeoutCapSeconds is positive.
constexpr int32_t kFetchTimeout = 30;
constexpr int32_t kSubmitTimeout = 60;
// The web-analytics report suites: production's for "PROD", the other pair
// for every other environment.
constexpr char kProductionReportSuites[] = "quorvanerezprod,quorvaneglobalprod";
constexpr char kOtherReportSuites[] = "quorvanerezdev,quorvaneglobaldev";

// Every caller tests the result for emptiness, so an absent member and an empty one are treated
// alike.
std::string Member(const Json::Value& object, const std::string& name) {
  return JsonUtils::ScalarText(JsonUtils::FindMember(object, name));
}

// A root that parses but is not an object, such as "[1,2]", counts as unreadable.
bool ParseObject(const std::string& text, Json::Value& root) {
  return JsonUtils::Parse(text, root) && root.isObject();
}

}  // namespace

SurveyManager::SurveyManager(VEKUserProfile& signIn) : signIn_(signIn) {}

SurveyManager::~SurveyManager() = default;

int SurveyManager::send(const std::string& method, const std::string& url, int32_t timeoutSeconds,
                        const std::string& body, bool contextHeaders, bool json,
                        std::string& answer) {
  KIVOUtils::HTTPRequest request;
  request.method = method;
  request.url = url;
  request.timeout = timeoutSeconds;
  request.body = body;
  // Only requests to the context service carry the token, producer id and content headers; the
  // audience and beacon requests go out without them.
  if (contextHeaders) {
    const std::string token = signIn_.signedInUser().accessToken;
    // With no token, the header is sent empty rather than as a bare "Bearer ".
    request.headers["Authorization"] = token.empty() ? "" : "Bearer " + token;
    request.headers["x-oravo-app-id"] = kProducer;
    // The context POST sends a JSON body; the fetch instead asks for the XML reply it then parses.
    if (json)
      request.headers["Content-Type"] = "application/json";
    else
      request.headers["Accept"] = "application/xml";
  }
  std::string user, password;
  // Credentials are read on every send, so a change made through the neighbours applies to the
  // next request.
  ServiceNeighbours::Current().proxyCredentials(user, password);
  return ServiceRequest::Send(request, user, password, timeoutCapSeconds, answer);
}

SurveyManager::SurveyFetchResult SurveyManager::fetchSurvey() {
  const ServiceNeighbours::RunFacts facts = ServiceNeighbours::Current().runFacts();
  // Lowercased, so a sapCode of "KQVC" selects the stored member "kqvc".
  productKey = StringUtils::ToLower(facts.sapCode);
  std::string answer;
  // Any nonzero connector result counts as nothing stored.
  if (send("GET", facts.contextServiceUrl + "?producerId=" + kProducer, kFetchTimeout, "", true,
           false, answer) != 0)
    return 0;
  KIVOUtils::XMLParser document;
  std::string data;
  // The answers travel as text inside the context-data element. A reply without that element, or
  // with it empty, also gives 0.
  if (!document.initWithXMLString(answer) ||
      !document.stringValueForXQuery("/context-response/context/context-data", data) ||
      data.empty())
    return 0;
  return parseSurveyData(data);
}

SurveyManager::SurveyFetchResult SurveyManager::parseSurveyData(const std::string& text) {
  // Empty text returns 0 and leaves every field untouched.
  if (text.empty()) return 0;
  Json::Value root;
  if (ParseObject(text, root)) {
    // Only a JSON object is kept as surveyData for setSurveyAnswers to merge into; the older text
    // form leaves surveyData as it was.
    surveyData = text;
    purpose = Member(root, "purpose");
    job = Member(root, "job");
    const Json::Value* product = JsonUtils::FindMember(root, productKey);
    // A product member that is present but null is treated as absent.
    if (product != nullptr && !product->isNull()) skill = Member(*product, "skill");
    // With productKey "kqvc", {"kqvc":{"skill":"S"}} gives 2. {"kqvc":{"skill":""}}, or a skill
    // stored only under another product, gives 1.
    return skill.empty() ? 1 : 2;
  }
  // The older text form: "name=value" pairs separated by ":".
  std::vector<std::string> pieces;
  StringUtils::SplitStrings(pieces, text, ":");
  for (const std::string& piece : pieces) {
    const size_t equals = piece.find('=');
    // Pieces with no "=", or with nothing after it, are skipped, so "job=:purpose" sets neither
    // field.
    if (equals == std::string::npos || equals + 1 == piece.size()) continue;
    const std::string name = piece.substr(0, equals), value = piece.substr(equals + 1);
    // A skill piece is not read here, and this form returns 1 whatever its pieces hold.
    if (name == "job") job = value;
    if (name == "purpose") purpose = value;
  }
  return 1;
}

void SurveyManager::setSurveyAnswers(const std::string& pageData) {
  if (pageData.empty()) {
    LogComponent(kivo::WARN, kComponent, "", "%s", "No survey data found.");
    return;
  }
  Json::Value page;
  // Unreadable page data becomes an empty object. No page answer is then taken, but the stored
  // data is still completed below.
  if (!ParseObject(pageData, page)) page = Json::Value(Json::objectValue);
  // An answer already stored is never replaced.
  for (auto [field, name] : {std::pair<std::string*, const char*>{&skill, "skill"},
                             {&job, "job"},
                             {&purpose, "purpose"}}) {
    const std::string value = Member(page, name);
    // Page answers only fill fields that are still empty after parsing, so a stored job "Old"
    // survives a page job "New".
    if (!value.empty() && field->empty()) *field = value;
  }
  Json::Value root(Json::objectValue);
  // Stored data that is not a JSON object is left exactly as it is, although the fields above have
  // already been updated.
  if (!surveyData.empty() && !ParseObject(surveyData, root)) return;
  if (!purpose.empty() && Member(root, "purpose").empty()) root["purpose"] = purpose;
  if (!job.empty() && Member(root, "job").empty()) root["job"] = job;
  // An existing version, such as "2.0", is kept.
  if (Member(root, "version").empty()) root["version"] = "1.0";
  const Json::Value* product = JsonUtils::FindMember(root, productKey);
  // The page's skill is written only when this product has no member yet; members of other
  // products stay beside it.
  if ((product == nullptr || product->isNull()) && !skill.empty()) {
    Json::Value answers(Json::objectValue);
    answers["skill"] = skill;
    root[productKey] = answers;
  }
  // Members come out in key order, for example
  // {"job":"J","kqvc":{"skill":"S"},"purpose":"P","version":"1.0"} followed by a newline.
  surveyData = JsonUtils::WriteCompact(root) + "\n";
}

void SurveyManager::sendSurveySelectionEvents() {
  IngestWrapper& ingest = *IngestWrapper::getInstance();
  // Sends one event per answer, in the order skill, job, purpose, even when a value is empty;
  // results are ignored.
  for (auto [subtype, value] : {std::pair<const char*, const std::string*>{"skill", &skill},
                                {"job", &job},
                                {"purpose", &purpose}})
    (void)ingest.sendEvent("rez-survey-continue", "Survey", "select", subtype, *value, {});
}

void SurveyManager::submitSurvey() {
  sendAudienceEvent();
  // Posts surveyData as it stands, so setSurveyAnswers must have merged the page answers before
  // submission.
  postSurveyContext();
  sendAnalyticsBeacon(false);
}

std::string SurveyManager::audienceEventUrl() {
  using E = ServiceRequest;
  const ServiceNeighbours::RunFacts facts = ServiceNeighbours::Current().runFacts();
  // With userGuid "u1", skill "S 1" and product "Quorvane Pro", this yields
  // ...&d_dpuuid=u1&skill=S%201&job=J&purpose=P&product=Quorvane%20Pro.
  return facts.audienceEventBase +
         "/event?&d_dpid=813&d_dpuuid=" + E::Encoded(signIn_.signedInUser().userGuid) +
         "&skill=" + E::Encoded(skill) + "&job=" + E::Encoded(job) +
         "&purpose=" + E::Encoded(purpose) +
         "&product=" + E::Encoded(facts.productNameForAnalytics);
}

void SurveyManager::sendAudienceEvent() {
  std::string answer;
  (void)send("GET", audienceEventUrl(), kSubmitTimeout, "", false, false, answer);
}

std::string SurveyManager::contextBody() {
  Json::Value body(Json::objectValue);
  // surveyData goes in as a string value, so its JSON is escaped inside the body rather than
  // nested.
  body["context-data"] = surveyData;
  // Keyed by the full userId, such as "u1@Oravo", not by the userGuid the other requests use.
  body["context-key"] = signIn_.signedInUser().userId;
  body["delete-on-access"] = false;
  return JsonUtils::WriteCompact(body) + "\n";
}

void SurveyManager::postSurveyContext() {
  std::string answer;
  (void)send("POST", ServiceNeighbours::Current().runFacts().contextServiceUrl, kSubmitTimeout,
             contextBody(), true, true, answer);
}

std::string SurveyManager::beaconUrl(bool onLoad, const std::string& requestId) {
  using E = ServiceRequest;
  const ServiceNeighbours::RunFacts facts = ServiceNeighbours::Current().runFacts();
  const std::string pageName = std::string("DIZ:DownloadCenter:DownloadSurvey:") +
                               (onLoad ? "OnLoad" : "OnSubmit") + ":" +
                               StringUtils::ToLower(facts.productNameForAnalytics);
  // An empty version becomes "1.6" in the path.
  const std::string version =
      facts.appMeasurementVersion.empty() ? "1.6" : facts.appMeasurementVersion;
  const std::string locale = StringUtils::ToLower(facts.locale);
  // The production suites are used only when the environment is exactly "PROD"; "PRODUCTION" gets
  // the other pair.
  std::string url = facts.beaconBase + "/b/ss/" +
                    (facts.environment == "PROD" ? kProductionReportSuites : kOtherReportSuites) +
                    "/1/" + E::Encoded(version) + "/" + E::Encoded(requestId) + "?AQB=1";
  // mid and aid are left out entirely when empty rather than sent blank.
  if (!facts.mid.empty()) url += "&mid=" + E::Encoded(facts.mid);
  if (!facts.aid.empty()) url += "&aid=" + E::Encoded(facts.aid);
  url += "&pageName=" + E::Encoded(pageName) + "&ch=DIZ&server=DIZ&c3=DIZ" +
         "&c4=" + E::Encoded(locale) + "&c5=" + E::Encoded(locale + ":" + pageName) +
         "&v12=" + E::Encoded(signIn_.signedInUser().userGuid);
  // Only the submit beacon carries the answers, for example
  // v31=job%3DJ%3Askill%3DS%201%3Apurpose%3DP.
  if (!onLoad)
    url += "&v31=" + E::Encoded("job=" + job + ":skill=" + skill + ":purpose=" + purpose);
  return url + "&AQE=1";
}

void SurveyManager::sendAnalyticsBeacon(bool onLoad) {
  std::string guid, requestId;
  (void)StringUtils::GUIDString(guid);
  // The GUID's braces and hyphens are dropped to form the request id used in the beacon path.
  for (const char c : guid)
    if (c != '{' && c != '}' && c != '-') requestId.push_back(c);
  std::string answer;
  (void)send("GET", beaconUrl(onLoad, requestId), kSubmitTimeout, "", false, false, answer);
}
