/*
 * Acts as the client of an identity service for one environment: it holds that environment's
 * hosts, client ids, secrets and scopes, and builds the sign-in, network-check and web sign-in
 * addresses. Sign-in then runs in steps. getDeviceTokenFromCode turns an authorisation code into
 * deviceToken. initWithDeviceToken or storeDeviceToken turns that token into a profile.
 * parseUserProfile reads the profile, fetching organisation ids once, and stores the signed-in
 * user under userMutex_. The identity library reports back through the C callback VeklibCallback,
 * which writes into whichever object last registered itself in g_callbackTarget; that object polls
 * libCallbackDone until the callback lands or the wait runs out.
 */
#include "services/VEKUserProfile.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "platform/facts/PlatformFacts.h"
#include "services/ServiceNeighbours.h"
#include "services/ServiceRequest.h"
#include "services/VEKLibSession.h"

using KIVOUtils::JsonUtils;

namespace {

// Tag carried by every log line of this file, passed by Log to LogComponent.
constexpr char kComponent[] = "VEKUserProfile";

// Sent unencoded after "scope=", so its commas reach the service as they are; it is also the tail
// of webScope.
constexpr char kDefaultScope[] =
    "openid,OravoID,quorvane,quorvane_sdk,read_organizations,sao.qve_private,"
    "additional_info.account_type";
// Put in front of the default scope to form webScope in initEnvironment; the trailing comma joins
// the two lists.
constexpr char kWebScopePrefix[] = "allow_ac_dt_exchange,";
// Content type of every POST body built in this file, all of which are percent-encoded forms.
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

// Seconds each request waits for its answer.
constexpr int32_t kNetworkCheckTimeout = 20;
constexpr int32_t kWebSsoTimeout = 60;
constexpr int32_t kTokenTimeout = 20;
// The organisations request has the longest wait of the direct requests.
constexpr int32_t kOrganizationsTimeout = 80;
constexpr int32_t kJumpTimeout = 30;
// The library calls back once it had its own answer from the identity
// service, whose requests wait at most 80 s; a callback that has not come by
// then never will.
constexpr auto kLibraryCallbackWait = std::chrono::seconds(120);
// How often waitForLibraryCallback rechecks libCallbackDone; a callback is noticed about 100 ms
// after it lands at the latest.
constexpr auto kLibraryCallbackPoll = std::chrono::milliseconds(100);

// Hosts live under the reserved ".example" domain; the environments without
// a delegated-login service of their own use the stage one. The facts file
// may name others ("identity.<facts>", "delegated.production"/".stage").
constexpr char kProductionDelegated[] = "https://delegated.identity.quorvane.example";
constexpr char kStageDelegated[] = "https://delegated-stage.identity.quorvane.example";
constexpr char kProductionWebSecret[] = "7a9c2e41-6b3d-4c58-8e07-1f2a3b4c5d6e";
constexpr char kStageWebSecret[] = "2d6b9f13-4e8a-4c05-9b7d-3a1c5e7f9b02";

// One environment: its identity host and client secret, plus the delegated host and web secret
// used with it. The facts names form Host's lookup keys.
struct EnvironmentRow {
  const char* name;
  const char* facts;  // the facts file's name of the environment
  const char* identityBaseUrl;
  const char* clientSecret;
  // Facts name for the delegated host key; the development and QA rows share the stage one.
  const char* delegatedFacts;
  const char* delegatedBaseUrl;
  const char* webClientSecret;
};

// Searched by initEnvironment with an exact, case-sensitive match on name. The long and short
// names of production and of stage carry the same settings.
constexpr EnvironmentRow kEnvironments[] = {
    {"PROD", "production", "https://identity.quorvane.example",
     "5e1d7a20-3c4b-4f6e-9a81-2b7c0d4e6f13", "production", kProductionDelegated,
     kProductionWebSecret},
    {"PRODUCTION", "production", "https://identity.quorvane.example",
     "5e1d7a20-3c4b-4f6e-9a81-2b7c0d4e6f13", "production", kProductionDelegated,
     kProductionWebSecret},
    {"STG", "stage", "https://identity-stage.quorvane.example",
     "0c4f8e2a-9d1b-4a7c-b3e5-6f8a0b2c4d71", "stage", kStageDelegated, kStageWebSecret},
    {"STAGE", "stage", "https://identity-stage.quorvane.example",
     "0c4f8e2a-9d1b-4a7c-b3e5-6f8a0b2c4d71", "stage", kStageDelegated, kStageWebSecret},
    {"DEV1", "dev1", "https://identity-dev1.quorvane.example",
     "8f3a1c5e-7b2d-4e96-a0c4-5d7f9b1e3a68", "stage", kStageDelegated, kStageWebSecret},
    {"DEV2", "dev2", "https://identity-dev2.quorvane.example",
     "4b7e2a9c-1f6d-4d38-8c5a-9e0b2d4f6a17", "stage", kStageDelegated, kStageWebSecret},
    {"QA1", "qa1", "https://identity-qa1.quorvane.example", "6c2a8e4f-0b9d-4f71-b6e3-7a5c9d1f3b84",
     "stage", kStageDelegated, kStageWebSecret},
    {"QA2", "qa2", "https://identity-qa2.quorvane.example", "9e5c3a7b-2d1f-4b6a-8f4e-0c2b6d8a4e59",
     "stage", kStageDelegated, kStageWebSecret},
};

// A web client that getJumpUrl can target; its fields become the target_* members of the
// jump-token form body.
struct JumpTarget {
  const char* name;
  const char* clientId;
  const char* scope;
  const char* responseType;
};

// Looked up by exact name in getJumpUrl; the scopes are sent unencoded, like the default scope.
constexpr JumpTarget kJumpTargets[] = {
    {"mirel", "OravoMirelClient1",
     "OravoID,openid,quorvane,read_organizations,gnav,additional_info.address.mail_to,sao.mirel",
     "token"},
    {"qvHome", "ZIZazoViz1",
     "OravoID,openid,gnav,quorvane,read_organizations,quorvane_sdk,additional_info.screen_name,"
     "sao.qvprivate,fq_platform",
     "token"},
};

// The record the identity library's callback writes to.
std::atomic<VEKUserProfile*> g_callbackTarget{nullptr};

// printf-style forwarder: the format and arguments go to LogComponent unchanged, with this file's
// tag and an empty second text.
template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The facts file's host for `key` with trailing slashes stripped, else `builtIn`. Stripping
// matters because callers append paths that start with "/". A configured value of only slashes
// strips to empty and also falls back to `builtIn`.
std::string Host(const std::string& key, const char* builtIn) {
  std::optional<std::string> configured = platform::PlatformFacts::ServiceHost(key);
  if (!configured) return builtIn;
  while (!configured->empty() && configured->back() == '/') configured->pop_back();
  return configured->empty() ? builtIn : *configured;
}

// A GUID's 32 hexadecimal digits.
std::string GuidDigits() {
  std::string guid;
  (void)StringUtils::GUIDString(guid);
  std::string digits;
  // Braces and hyphens are dropped, so a braced, hyphenated GUID of 38 characters leaves its 32
  // digits. They are upper-cased below, so the result does not depend on the case GUIDString used.
  for (const char c : guid)
    if (c != '{' && c != '}' && c != '-') digits.push_back(c);
  return StringUtils::ToUpper(digits);
}

// Text of the member FindMember finds for `name`, read through ScalarText; every profile and
// answer field in this file is read this way.
std::string Member(const Json::Value& object, const std::string& name) {
  return JsonUtils::ScalarText(JsonUtils::FindMember(object, name));
}

// The name of the member FindMember finds for `name` (`name` when none).
std::string KeyOf(const Json::Value& object, const std::string& name) {
  // Maps FindMember's pointer back to a key by comparing addresses with each member, so the caller
  // can index with the stored spelling and write into that same member.
  const Json::Value* found = JsonUtils::FindMember(object, name);
  for (const std::string& key : object.getMemberNames())
    if (&object[key] == found) return key;
  return name;
}

// A JSON answer that the operations can read members from.
bool ParseObject(const std::string& text, Json::Value& root) {
  return JsonUtils::Parse(text, root) && root.isObject();
}

// Compact JSON followed by a newline, the form in which the rewritten profile JSON is stored.
std::string Compact(const Json::Value& value) { return JsonUtils::WriteCompact(value) + "\n"; }

// Only method, address and time-out are set; callers add headers and bodies.
KIVOUtils::HTTPRequest Request(const std::string& method, const std::string& url,
                               int32_t timeoutSeconds) {
  KIVOUtils::HTTPRequest request;
  request.method = method;
  request.url = url;
  request.timeout = timeoutSeconds;
  return request;
}

}  // namespace

// Put raw into the sign-in page address, but encoded in the web sign-in one.
const char VEKUserProfile::kSignInRedirectUrl[] = "https://welcome.quorvane.example/";
const char VEKUserProfile::kClientId[] = "IolqebumRiloyfmpy_u0_6";
const char VEKUserProfile::kWebClientId[] = "PabxjbyqJbhjqpuojOja_d0_6";
// JSON text, so it is encoded wherever it is put into an address.
const char VEKUserProfile::kUserAgentState[] = "{\"ac\":\"DEZezudazid\",\"av\":\"5.0.1.381\"}";

// Production settings until initEnvironment is called again.
VEKUserProfile::VEKUserProfile() { initEnvironment("PROD"); }

VEKUserProfile::~VEKUserProfile() {
  // Joins a running network check first, because that thread writes networkCheckResult and the
  // device id of this object.
  if (networkCheckThread.getHandle() != 0) networkCheckThread.waitForFinish();
  // Clears the callback target only while it still names this object, so a later registration by
  // another profile stays. compare_exchange needs a modifiable expected value, hence `self`.
  VEKUserProfile* self = this;
  g_callbackTarget.compare_exchange_strong(self, nullptr);
}

void VEKUserProfile::initEnvironment(const std::string& environment) {
  // Client ids and scopes are reset on every call, whatever the name; only the fields set inside
  // the loop depend on a match.
  clientId = kClientId;
  scope = kDefaultScope;
  webClientId = kWebClientId;
  webScope = std::string(kWebScopePrefix) + scope;
  for (const EnvironmentRow& row : kEnvironments) {
    if (environment != row.name) continue;
    // Example: for "DEV1" the key is "identity.dev1"; without that entry the row's built-in host
    // is used.
    identityBaseUrl = Host(std::string("identity.") + row.facts, row.identityBaseUrl);
    clientSecret = row.clientSecret;
    delegatedBaseUrl = Host(std::string("delegated.") + row.delegatedFacts, row.delegatedBaseUrl);
    webClientSecret = row.webClientSecret;
    return;
  }
}

const std::string& VEKUserProfile::getDeviceId() {
  // Made lazily and kept for the object's life; every address and form body reads it through here,
  // so all of them carry the same id.
  if (deviceId.empty()) deviceId = GuidDigits();
  return deviceId;
}

const std::string& VEKUserProfile::getDeviceName() {
  if (!deviceName.empty()) return deviceName;
  std::string name;
  // Encoded here because getDeviceAuthorizeUrl appends the name without encoding it again. The
  // fallback is hex digits and needs no encoding.
  if (GetLocalizedHostName(name) == 0)
    deviceName = ServiceRequest::Encoded(StringUtils::UTF8ToNative(name));
  else
    deviceName = GuidDigits();
  return deviceName;
}

int GetLocalizedHostName(std::string& name) {
  name = "unknown-machine";
  std::ifstream info(KIVOUtils::RootPath::Map("/etc/machine-info"));
  std::string line;
  while (std::getline(info, line)) {
    // rfind at position 0 tests only the prefix, so lines that do not start with PRETTY_HOSTNAME=
    // are skipped.
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    // 16 is the length of "PRETTY_HOSTNAME=".
    std::string pretty = line.substr(16);
    // Strips one pair of matching quotes, e.g. "Lab PC" in double quotes becomes Lab PC. A lone or
    // mismatched quote is kept.
    if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') &&
        pretty.back() == pretty.front())
      pretty = pretty.substr(1, pretty.size() - 2);
    // An empty value, including a pair of quotes with nothing between them, does not count; the
    // scan goes on to later lines and then to gethostname.
    if (!pretty.empty()) {
      name = pretty;
      return 0;
    }
  }
  // Zero-filled and passed one byte short, so the text stays terminated even when gethostname
  // truncates the name.
  char buffer[256] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) == 0 && buffer[0] != '\0') {
    name = buffer;
    return 0;
  }
  // `name` still holds the fallback set on entry.
  return 255;
}

// --- Network check and sign-in page addresses

VEKUserProfile::NetworkCheckResult VEKUserProfile::NetworkCheckResultOf(int connectorResult) {
  // Any connector code not listed, 0 included, gives 0.
  switch (connectorResult) {
    case 5:
    case 66:
    case 68:
    case 178:
      return 1;
    case 190:
    case 191:
      return 2;
    default:
      return 0;
  }
}

// The answer body is never read; only the connector result of the request to this address decides
// the check.
std::string VEKUserProfile::networkCheckUrl() {
  return identityBaseUrl +
         "/vek/social/v1/providers?device_id=" + ServiceRequest::Encoded(getDeviceId()) +
         "&client_id=" + ServiceRequest::Encoded(clientId);
}

bool VEKUserProfile::getSocialProvidersList(bool async) {
  if (async) {
    // Reset before the thread starts, so getSocialProvidersResult cannot return an earlier run's
    // value.
    networkCheckResult = -1;
    // A thread handle is reused only after the earlier check has finished.
    if (networkCheckThread.getHandle() != 0) networkCheckThread.waitForFinish();
    // The thread runs the synchronous branch of this method through socialProvidersThreadProc.
    if (!networkCheckThread.createNativeThread(&VEKUserProfile::socialProvidersThreadProc, this) ||
        networkCheckThread.getHandle() == 0) {
      Log(kivo::WARN, "%s", "failed to create a new thread for social providers call.");
      return false;
    }
    return true;
  }
  Log(kivo::TRACE, "%s", "Getting VEK Url for Network Check and getSocialProvidersList");
  KIVOUtils::HTTPRequest request = Request("GET", networkCheckUrl(), kNetworkCheckTimeout);
  request.headers["X-VEK-ClientId"] = clientId;
  Log(kivo::TRACE, "%s", "Checking Network Conditions and getSocialProvidersList");
  std::string user, password, answer;
  // Uses the context's proxy pair, as send does with contextProxy, but calls ServiceRequest::Send
  // directly.
  ServiceNeighbours::Current().proxyCredentials(user, password);
  const int result = ServiceRequest::Send(request, user, password, timeoutCapSeconds, answer);
  Log(kivo::TRACE, "getSocialProvidersList response:%d", result);
  // Every connector result maps to 0, 1 or 2, and this branch answers true either way.
  networkCheckResult = NetworkCheckResultOf(result);
  return true;
}

VEKUserProfile::NetworkCheckResult VEKUserProfile::getSocialProvidersResult() {
  // Joining makes the thread's write visible. If no thread was started, the last synchronous
  // result, or -1, is returned.
  if (networkCheckThread.getHandle() != 0) networkCheckThread.waitForFinish();
  return networkCheckResult;
}

// The result is discarded because the synchronous branch always answers true.
void VEKUserProfile::socialProvidersThreadProc(void* profile) {
  (void)static_cast<VEKUserProfile*>(profile)->getSocialProvidersList(false);
}

std::string VEKUserProfile::getDeviceAuthorizeUrl(const std::string& locale,
                                                  const std::string& contextId) {
  using E = ServiceRequest;
  // Only the scope list and the redirect address go in raw, and device_name is already encoded by
  // getDeviceName. Example: an empty contextId adds no ctx_id member.
  std::string url = identityBaseUrl + "/vek/authorize/v1/?client_id=" + E::Encoded(clientId) +
                    "&state=" + E::Encoded(kUserAgentState) + "&response_type=device" +
                    "&device_id=" + E::Encoded(getDeviceId()) + "&device_name=" + getDeviceName() +
                    "&scope=" + scope + "&redirect_uri=" + kSignInRedirectUrl +
                    "&force_marketing_permission=true" + "&locale=" + E::Encoded(locale);
  if (!contextId.empty()) url += "&ctx_id=" + E::Encoded(contextId);
  return url;
}

bool VEKUserProfile::getWebSsoUrls(std::string& internalUrl, std::string& externalUrl) {
  using E = ServiceRequest;
  // The locale comes from the run facts here, not from a parameter.
  const std::string url = delegatedBaseUrl +
                          "/dazu/delegation/browser/v1/urls?client_id=" + E::Encoded(webClientId) +
                          "&redirect_uri=" + E::Encoded(kSignInRedirectUrl) + "&scope=" + webScope +
                          "&locale=" + E::Encoded(ServiceNeighbours::Current().runFacts().locale);
  std::string answer;
  // Sent with the context's proxy pair.
  if (send(Request("GET", url, kWebSsoTimeout), true, answer) != 0) {
    Log(kivo::ERROR, "%s", "Failed to get webSSO urls");
    return false;
  }
  Log(kivo::INFO, "%s", "Got webSSO url response successfully");
  Json::Value root;
  if (!ParseObject(answer, root)) {
    // JSON null and other values without members read as an empty object.
    if (!JsonUtils::Parse(answer, root)) {
      Log(kivo::ERROR, "%s", "Unable to parse webSSO url response");
      return false;
    }
    // Parsed values that are not objects are read as an empty object, so the member lookups below
    // always run on an object.
    root = Json::Value(Json::objectValue);
  }
  // Both outputs are written before the emptiness check, so on this path even a false answer
  // leaves them changed.
  internalUrl = Member(root, "internal_url");
  externalUrl = Member(root, "external_url");
  Log(kivo::INFO, "internal_url is %s and external_url is %s", internalUrl.c_str(),
      externalUrl.c_str());
  if (!internalUrl.empty() && !externalUrl.empty()) return true;
  Log(kivo::ERROR, "%s", "webSSO urls empty");
  return false;
}

// --- Token exchange and user profile

int VEKUserProfile::send(const KIVOUtils::HTTPRequest& request, bool contextProxy,
                         std::string& answer) {
  // Without contextProxy the pair stored on this object is used; the access-token, organisations
  // and jump requests take this path.
  if (!contextProxy)
    return ServiceRequest::Send(request, proxyUser, proxyPassword, timeoutCapSeconds, answer);
  std::string user, password;
  // Read on each call, so a pair the context changes later is picked up by the next request.
  ServiceNeighbours::Current().proxyCredentials(user, password);
  return ServiceRequest::Send(request, user, password, timeoutCapSeconds, answer);
}

std::string VEKUserProfile::deviceTokenRequestBody(const std::string& code) {
  using E = ServiceRequest;
  // Pairs the web client's id and secret with the device id; the code is encoded because it goes
  // into a form body.
  return "grant_type=bearer_authorization_code_device&device_id=" + E::Encoded(getDeviceId()) +
         "&code=" + E::Encoded(code) + "&client_id=" + E::Encoded(webClientId) +
         "&client_secret=" + E::Encoded(webClientSecret);
}

std::string VEKUserProfile::accessTokenRequestBody() {
  using E = ServiceRequest;
  // Uses the installer's client id and secret; the locale is fixed and the scope goes in raw.
  return "grant_type=device&device_id=" + E::Encoded(getDeviceId()) +
         "&device_token=" + E::Encoded(deviceToken) + "&client_id=" + E::Encoded(clientId) +
         "&client_secret=" + E::Encoded(clientSecret) + "&scope=" + scope + "&locale=en_US";
}

bool VEKUserProfile::getDeviceTokenFromCode(const std::string& code) {
  // Same token address as initWithDeviceToken; the grant type in the form body tells the two
  // requests apart.
  KIVOUtils::HTTPRequest request =
      Request("POST", identityBaseUrl + "/vek/token/v1", kTokenTimeout);
  request.headers["Content-Type"] = kFormContentType;
  request.body = deviceTokenRequestBody(code);
  std::string answer;
  const int result = send(request, true, answer);
  if (result != 0) {
    Log(kivo::ERROR, "Failed to get device token from authentication code with error code %d",
        result);
    return false;
  }
  Log(kivo::DEBUG, "%s", "Got device token response successfully");
  Json::Value root;
  if (!ParseObject(answer, root)) {
    Log(kivo::ERROR, "%s", "Failed to parse response to get device token");
    return false;
  }
  // Overwrites any earlier token; initWithDeviceToken and storeDeviceToken read this field.
  deviceToken = Member(root, "device_token");
  return true;
}

bool VEKUserProfile::initWithDeviceToken() {
  Log(kivo::TRACE, "%s", "initWithDeviceToken");
  // Nothing is sent without a device token, so the form body never carries an empty one.
  if (deviceToken.empty()) return false;
  KIVOUtils::HTTPRequest request =
      Request("POST", identityBaseUrl + "/vek/token/v1", kTokenTimeout);
  request.headers["Content-Type"] = kFormContentType;
  request.body = accessTokenRequestBody();
  std::string answer;
  // Sent with this object's own proxy pair, unlike the code exchange.
  const int result = send(request, false, answer);
  Log(kivo::TRACE, "sendHTTPRequest response:%d", result);
  // An error body is no profile: the one held stays.
  Json::Value root;
  if (result != 0 || !ParseObject(answer, root)) {
    Log(kivo::ERROR, "Failed to get the user profile with error code %d", result);
    return false;
  }
  // The raw answer, not `root`, is handed over: parseUserProfile parses it again and may keep the
  // text as the profile JSON.
  parseUserProfile(answer, true);
  return true;
}

void VEKUserProfile::parseUserProfile(const std::string& text, bool fetchOrganizations) {
  if (text.empty()) return;
  // Starts from a copy of the current user so that fields this method does not set survive; the
  // copy goes back in one locked call.
  SignedInUser user = signedInUser();
  user.profileJson = text;
  Json::Value root;
  // A text that is not an object still becomes the profile JSON, and every other field stays as it
  // was.
  if (!ParseObject(text, root)) return setSignedInUser(user);
  user.userId = Member(root, "userId");
  user.email = Member(root, "email");
  user.countryCode = Member(root, "countryCode");
  // rfind splits at the last "@": userId "ABC@Domain" gives userGuid "ABC", and an id without "@"
  // is used whole.
  const size_t at = user.userId.rfind('@');
  user.userGuid = at == std::string::npos ? user.userId : user.userId.substr(0, at);
  user.accessToken = Member(root, "access_token");
  // Members looked up and not found are written as null.
  for (const char* name :
       {"userId", "email", "countryCode", "access_token", "dizAppendedOrgIds", "serviceAccounts"})
    if (JsonUtils::FindMember(root, name) == nullptr) root[name] = Json::Value();
  // KeyOf gives the stored spelling, so the reference writes into the member FindMember sees
  // instead of adding a second one.
  Json::Value& appended = root[KeyOf(root, "dizAppendedOrgIds")];
  // Early return: profileJson stays the raw text, orgIdList keeps its previous value, and the
  // service-account fields are not read.
  if (appended.isArray() && !appended.empty()) return setSignedInUser(user);
  // Sends nothing when ids are already held or a fetch already succeeded; the held ids are used
  // then.
  if (fetchOrganizations) fetchOrganizationsWith(user.accessToken);
  user.orgIdList.clear();
  // Example: orgIds {"a","b"} appends both to the JSON array and makes orgIdList "a,b". With no
  // ids the member stays null and orgIdList stays empty.
  for (size_t i = 0; i < orgIds.size(); ++i) {
    // A null or other non-array member is replaced by an array when the first id is appended.
    if (!appended.isArray()) appended = Json::Value(Json::arrayValue);
    appended.append(orgIds[i]);
    user.orgIdList += orgIds[i];
    if (i + 1 < orgIds.size()) user.orgIdList += ",";
  }
  const Json::Value* accounts = JsonUtils::FindMember(root, "serviceAccounts");
  if (accounts != nullptr && accounts->isArray() && !accounts->empty()) {
    // Only the first service account is read.
    user.serviceLevel = Member((*accounts)[0], "serviceLevel");
    user.serviceCode = Member((*accounts)[0], "serviceCode");
  }
  // The rewritten JSON, with the added nulls and ids, replaces the raw text.
  user.profileJson = Compact(root);
  setSignedInUser(user);
}

SignedInUser VEKUserProfile::signedInUser() const {
  // A copy is made under the lock, so readers on other threads never see a half-written user.
  std::lock_guard<std::mutex> hold(userMutex_);
  return user_;
}

void VEKUserProfile::setSignedInUser(const SignedInUser& user) {
  std::lock_guard<std::mutex> hold(userMutex_);
  user_ = user;
}

// Reads the token through the locked copy.
void VEKUserProfile::fetchVEKOrganizations() { fetchOrganizationsWith(signedInUser().accessToken); }

void VEKUserProfile::fetchOrganizationsWith(const std::string& accessToken) {
  // Runs at most once after a success; a failed request leaves orgsFetched false, so a later call
  // tries again.
  if (orgsFetched || !orgIds.empty()) return;
  // The token goes in a header: addresses end up in logs and proxies.
  KIVOUtils::HTTPRequest request =
      Request("GET", identityBaseUrl + "/vek/organizations/v2?client_id=" + std::string(kClientId),
              kOrganizationsTimeout);
  request.headers["X-VEK-ClientId"] = kClientId;
  request.headers["Authorization"] = "Bearer " + accessToken;
  std::string answer;
  if (send(request, false, answer) != 0) return;
  // Marked as fetched before parsing, so even an unparsable body stops further requests.
  orgsFetched = true;
  // Old ids are dropped from both lists before the new ones are collected; parseUserProfile
  // rebuilds orgIdList from orgIds afterwards.
  orgIds.clear();
  {
    std::lock_guard<std::mutex> hold(userMutex_);
    user_.orgIdList.clear();
  }
  (void)parseVEKOrganizationsAPIResponse(answer);
}

bool VEKUserProfile::parseVEKOrganizationsAPIResponse(const std::string& body) {
  Json::Value root;
  if (!JsonUtils::Parse(body, root)) {
    Log(kivo::INFO, "%s", "parseVEKOrganizationsAPIResponse: Not able to parse json payload");
    return false;
  }
  std::string out;
  // Example: an array of two objects whose orgRef members hold ident "o1" and "o2" gives orgIds
  // o1, o2. `out` is scratch and discarded.
  return collectOrgRefIdents(root, "", out, orgIds);
}

bool VEKUserProfile::collectOrgRefIdents(const Json::Value& value, const std::string& path,
                                         std::string& out, std::vector<std::string>& idents) {
  // Scalars write their text into `out`; this is how an ident's value reaches the caller's string.
  if (value.isNull()) {
    out.clear();
  } else if (value.isString()) {
    out = value.asString();
  } else if (value.isArray()) {
    // Each element starts again at path "", and its own scratch string keeps an element's text out
    // of `out`.
    for (const Json::Value& element : value) {
      std::string scratch;
      collectOrgRefIdents(element, "", scratch, idents);
    }
  } else if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      // Paths are built as "." plus a name: top-level "orgRef" becomes ".orgRef" and its "ident"
      // becomes ".orgRef.ident". No other member is descended into.
      const std::string key = path + "." + name;
      if (key == ".orgRef") {
        collectOrgRefIdents(value[name], key, out, idents);
      } else if (key == ".orgRef.ident") {
        std::string ident;
        collectOrgRefIdents(value[name], key, ident, idents);
        // Pushed after the recursion has written it: one entry per ident member, duplicates kept.
        idents.push_back(ident);
      }
    }
  }
  return true;
}

// --- Jump addresses

void VEKUserProfile::AppendQueryPart(std::string& address, const std::string& part) {
  // Only the first "?" is looked at. Examples: "a" gives "a?p", "a?" gives "a?p", and "a?x=1"
  // gives "a?x=1&p".
  const size_t question = address.find('?');
  if (question == std::string::npos)
    address += "?";
  else if (question + 1 != address.size())
    address += "&";
  address += part;
}

void VEKUserProfile::appendClientIdToJumpUrl(std::string& address) {
  if (address.empty()) return;
  AppendQueryPart(address, "client_id=" + clientId);
}

std::string VEKUserProfile::buildJumpTokenBody(const std::string& targetClientId,
                                               const std::string& url,
                                               const std::string& targetScope,
                                               const std::string& targetResponseType,
                                               const std::string& locale) {
  using E = ServiceRequest;
  // The marker query goes on a copy, so the caller's url stays as given; getJumpUrl returns that
  // url on a failed request.
  std::string redirect = url;
  AppendQueryPart(redirect, "mv=product&mv2=oqvx");
  // The access token is read once through the locked copy and travels only in the form body.
  return "bearer_token=" + E::Encoded(signedInUser().accessToken) +
         "&target_client_id=" + E::Encoded(targetClientId) +
         "&target_redirect_uri=" + E::Encoded(redirect) + "&target_scope=" + targetScope +
         "&target_response_type=" + E::Encoded(targetResponseType) +
         "&locale=" + E::Encoded(locale) + "&client_id=" + E::Encoded(clientId);
}

bool VEKUserProfile::getJumpUrl(const std::string& url, const std::string& target,
                                const std::string& locale, std::string& jumpUrl) {
  JumpTarget chosen{"", "", "", ""};
  // Exact name match; the loop does not stop, so the last matching row is the one used.
  for (const JumpTarget& row : kJumpTargets)
    if (target == row.name) chosen = row;
  KIVOUtils::HTTPRequest request =
      Request("POST", identityBaseUrl + "/vek/jumptoken/v1", kJumpTimeout);
  request.headers["Content-Type"] = kFormContentType;
  request.headers["X-VEK-ClientId"] = clientId;
  request.body =
      buildJumpTokenBody(chosen.clientId, url, chosen.scope, chosen.responseType, locale);
  std::string answer;
  const int result = send(request, false, answer);
  if (result != 0) {
    Log(kivo::ERROR,
        "Calling VEK for jump URL failed. HTTPConnectorResponse is : %d. Opening the base url",
        result);
    // Falls back to the plain address so that the caller can still open it.
    jumpUrl = url;
    return false;
  }
  Log(kivo::DEBUG, "%s", "Got response from VEK Jump URL");
  Json::Value root;
  if (!JsonUtils::Parse(answer, root)) {
    Log(kivo::ERROR, "%s", "Parsing json from VEK jump URL failed.");
    return false;
  }
  std::string jump;
  // Only an object is searched; any other parsed value leaves jump empty and fails below.
  if (root.isObject()) {
    // Exactly "jump": this one name is compared with its case.
    for (const std::string& name : root.getMemberNames())
      if (name == "jump") jump = JsonUtils::ScalarText(&root[name]);
  }
  if (jump.empty()) {
    Log(kivo::ERROR, "%s", "No URL in json from VEK jump URL.");
    return false;
  }
  // Adds this client's id to the address the service returned.
  appendClientIdToJumpUrl(jump);
  jumpUrl = jump;
  return true;
}

// --- Identity library session

bool VEKUserProfile::openVEKLibSessionWithXMLParams(VEKLibSession& session, const std::string& user,
                                                    const std::string& password) {
  // The proxy pair is handed to the session as it opens.
  return session.open(user, password);
}

bool VEKUserProfile::closeVEKLibSession(VEKLibSession& session) {
  session.close();
  // Always true, since closing reports no failure here.
  return true;
}

bool VEKUserProfile::waitForLibraryCallback() {
  // The cap replaces the 120 s wait only when it is positive.
  const auto wait = timeoutCapSeconds > 0 ? std::chrono::seconds(timeoutCapSeconds)
                                          : std::chrono::seconds(kLibraryCallbackWait);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The acquire load pairs with the callback's release store, so libCallbackStatus and
  // libCallbackText are visible once the flag is seen.
  while (!libCallbackDone.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Log(kivo::WARN, "VEKLib did not call back within %d seconds", static_cast<int>(wait.count()));
      return false;
    }
    std::this_thread::sleep_for(kLibraryCallbackPoll);
  }
  return true;
}

bool VEKUserProfile::getDefaultUserForClientId() {
  VEKLibSession session;
  // A session that failed to open is still closed before returning.
  if (!openVEKLibSessionWithXMLParams(session, proxyUser, proxyPassword)) {
    closeVEKLibSession(session);
    return false;
  }
  const bool found = [&] {
    char* userData = nullptr;
    int status = session.fetchDefaultUser(session.reference, kClientId, &userData);
    if (status != 0) {
      Log(kivo::WARN, "Failed to get default user from VEKLib. Error: %d", status);
      return false;
    }
    // Handed back at once, whatever it holds: the library owns it.
    const std::string userText = userData == nullptr ? "" : userData;
    // Only a non-null block is released, after its text has been copied.
    if (userData != nullptr) {
      status = session.releaseData(session.reference, 0, &userData);
      if (status != 0) Log(kivo::WARN, "Failed in release user data function. Error: %d", status);
    }
    KIVOUtils::XMLParser user;
    if (!user.initWithXMLString(userText)) {
      Log(kivo::WARN, "%s", "failed in to init user XML in getDefaultUserForClientId");
      return false;
    }
    std::string userGuidText, arguments;
    // The value at /UserData/UserID becomes the userGUID argument of the token request.
    if (!user.stringValueForXQuery("/UserData/UserID", userGuidText) || userGuidText.empty()) {
      Log(kivo::WARN, "%s", "Failed to get User Profile json from userXmlObj");
      return false;
    }
    if (!VEKLibSession::ArgumentDocument({{"clientId", clientId},
                                          {"clientSecret", clientSecret},
                                          {"scope", scope},
                                          {"userGUID", userGuidText}},
                                         arguments))
      return false;
    // The flag is cleared and this object registered before the call, so a callback that arrives
    // while fetchAccessToken is still running is not missed.
    libCallbackDone.store(false);
    g_callbackTarget.store(this);
    status = session.fetchAccessToken(session.reference, arguments.c_str(), &VeklibCallback);
    if (status != 0) {
      Log(kivo::WARN, "Failed to get default user from VEKLib. Error: %d", status);
      return false;
    }
    // Once this returns true, libCallbackText holds the library's answer.
    if (!waitForLibraryCallback()) return false;
    if (libCallbackStatus != 0) {
      Log(kivo::WARN, "Failed to get default user from VEKLib. Error: %d", libCallbackStatus);
      return false;
    }
    return true;
  }();
  // Closed before the profile is read: the library's thread is done by then.
  closeVEKLibSession(session);
  if (!found) return false;
  // The callback's text is taken directly as profile JSON and goes through the same reading,
  // organisation fetch and storage as a token answer.
  parseUserProfile(libCallbackText, true);
  Log(kivo::INFO, "%s", "Default user found");
  return true;
}

bool VEKUserProfile::storeDeviceToken() {
  // No token to store counts as success and opens no session.
  if (deviceToken.empty()) return true;
  VEKLibSession session;
  if (!openVEKLibSessionWithXMLParams(session, proxyUser, proxyPassword)) {
    closeVEKLibSession(session);
    return false;
  }
  const bool stored = [&] {
    std::string arguments;
    if (!VEKLibSession::ArgumentDocument({{"clientId", clientId},
                                          {"clientSecret", clientSecret},
                                          {"scope", scope},
                                          {"deviceId", getDeviceId()},
                                          {"deviceToken", deviceToken}},
                                         arguments))
      return false;
    // Same order as in getDefaultUserForClientId: reset and register before the request, so no
    // callback is lost.
    libCallbackDone.store(false);
    g_callbackTarget.store(this);
    const int status =
        session.fetchIDPResponse(session.reference, arguments.c_str(), &VeklibCallback);
    if (status != 0) {
      Log(kivo::WARN, "Failed to get default user from VEKLib. Error: %d", status);
      return false;
    }
    if (!waitForLibraryCallback()) return false;
    if (libCallbackStatus != 0) {
      Log(kivo::WARN, "Error occured in storing deviceToken: %d", libCallbackStatus);
      return false;
    }
    return true;
  }();
  closeVEKLibSession(session);
  if (!stored) return false;
  // Here the callback's text is XML that wraps the profile JSON, which is pulled out by path
  // below.
  KIVOUtils::XMLParser answer;
  if (!answer.initWithXMLString(libCallbackText)) {
    Log(kivo::WARN, "%s", "failed in to init user XML in getDefaultUserForClientId");
    return false;
  }
  std::string profile;
  if (!answer.stringValueForXQuery("/VEKLibData/profileData/UserData/VEKProfile", profile) ||
      profile.empty()) {
    Log(kivo::WARN, "%s", "Failed to get User Profile json from userXmlObj");
    return false;
  }
  parseUserProfile(profile, true);
  return true;
}

extern "C" void VeklibCallback(int status, const char* text) {
  Log(kivo::INFO, "%s", "VeklibCallback inde");
  // The target is read when the callback runs; if none is registered, the result is dropped.
  VEKUserProfile* target = g_callbackTarget.load();
  if (target == nullptr) return;
  target->libCallbackStatus = status;
  // Status and text are written before the flag, whose release store publishes them to
  // waitForLibraryCallback.
  target->libCallbackText = text == nullptr ? "" : text;
  target->libCallbackDone.store(true, std::memory_order_release);
}
