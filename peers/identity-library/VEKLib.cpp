// The identity library peer. It keeps the machine's default user (user id,
// device id and device token) in "<root>/Library/Application Support/Oravo/
// VEKLib/session.json", exchanges the device token at the identity service
// ("identity.production" of the platform facts) and answers its two
// requests from a thread of its own, once each. Every call checks its
// arguments as the sign-in client must pass them and answers kBadCall
// otherwise, so that a wrong call fails the caller's test. The session file
// may hold "callback": "never": requests are then accepted and never
// answered.
#include <json/json.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/utils/HTTPConnector.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "foundation/utils/XmlText.h"
#include "platform/facts/PlatformFacts.h"

// Exported functions keep unmangled C names with default visibility, so a caller can find them by
// name with dlsym, as the test does.
#define VEK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Callback = void (*)(int status, const char* text);

// Return codes: 0 on success, kBadCall for any call whose arguments break the rules,
// kNoDefaultUser when the session holds no matching user id, and kExchangeFailed, given only
// through a callback, when the token exchange or the session write fails.
constexpr int kBadCall = 22;
constexpr int kNoDefaultUser = 3;
constexpr int kExchangeFailed = 5;
constexpr uint32_t kMagic = 0x56454b4c;  // "VEKL"
constexpr char kSessionFile[] = "/Library/Application Support/Oravo/VEKLib/session.json";
constexpr char kUserAgent[] = "{\"ac\":\"DEZezudazid\",\"av\":\"5.0.1.381\"}";

// The handle that VEK_createRefExWithXMLParams hands out. Valid accepts a pointer only when its
// magic matches, and VEK_releaseRef clears the magic before deleting it.
struct Reference {
  uint32_t magic = kMagic;
  // Client ids registered with flags 0. The fetch calls refuse any client id not in this set, and
  // registering the same id twice keeps one entry.
  std::set<std::string> clients;
  // Set only through VEK_setProxyCredentialsInVEKLibSession, which refuses an empty user, so an
  // empty proxyUser means no proxy was set and the connector gets no credentials.
  std::string proxyUser, proxyPassword;
  std::mutex mutex;  // guards threads and handedOut
  // One thread per answered request, joined only in VEK_releaseRef.
  std::vector<std::thread> threads;
  // Strings from strdup in VEK_fetchDefaultUserInfoForClientId. VEK_releaseData frees a pointer
  // only if it is in this set.
  std::set<char*> handedOut;
};

Reference* Valid(void* reference) {
  auto* ref = static_cast<Reference*>(reference);
  return ref != nullptr && ref->magic == kMagic ? ref : nullptr;
}

// The children of "<pwaArgs>", which must be exactly `names` in this order.
bool Arguments(const char* xml, const std::vector<std::string>& names,
               std::vector<std::string>& values) {
  KIVOUtils::XMLParser document;
  if (xml == nullptr || !document.initWithXMLString(xml)) return false;
  std::vector<std::string> found;
  if (!document.stringValueListForXQuery("/pwaArgs/*", found) || found.size() != names.size())
    return false;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string value;
    if (!document.stringValueForXQuery(
            "/pwaArgs/*[" + std::to_string(i + 1) + "][self::" + names[i] + "]", value))
      return false;
  }
  values = found;
  return true;
}

std::string SessionPath() { return KIVOUtils::RootPath::Map(kSessionFile); }

// A missing, unreadable, unparsable or non-object file yields an empty object, so lookups such as
// session["userId"].asString() give "" rather than failing.
Json::Value ReadSession() {
  Json::Value session;
  std::ifstream in(SessionPath());
  if (!in || !Json::parseFromStream(Json::CharReaderBuilder(), in, &session, nullptr) ||
      !session.isObject())
    return Json::Value(Json::objectValue);
  return session;
}

// Whole or not at all: a temporary file renamed over the old one.
bool WriteSession(const Json::Value& session) {
  const std::string path = SessionPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  std::string made;
  std::istringstream parts(folder);
  // Creates each folder of the path in turn with mode 0700 and ignores errors such as the folder
  // already existing: for "/a/b" it tries "/a" and then "/a/b".
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty()) continue;
    made += "/" + part;
    (void)mkdir(made.c_str(), 0700);
  }
  const std::string temporary = path + ".tmp";
  {
    // The stream is closed at the end of this scope, before the rename. A failed flush returns
    // false first, so the old session file stays in place.
    std::ofstream out(temporary, std::ios::trunc);
    out << Json::writeString(Json::StreamWriterBuilder(), session);
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Any field that fails to encode is sent empty.
std::string Encoded(std::string value) {
  if (!StringUtils::GetURLEncodedString(value)) value.clear();
  return value;
}

// A scope list as the identity service reads it: encoded, its commas kept.
std::string ScopeList(const std::string& scope) {
  std::string encoded = Encoded(scope);
  // Turns each "%2C" back into a comma: "a,b" becomes "a%2Cb" and then "a,b". An inserted comma
  // cannot form a new "%2C", so the loop ends.
  for (size_t at; (at = encoded.find("%2C")) != std::string::npos;) encoded.replace(at, 3, ",");
  return encoded;
}

// The profile for a device token; "" when the service gave none.
std::string ExchangeDeviceToken(const Reference& ref, const std::string& clientId,
                                const std::string& secret, const std::string& scope,
                                const std::string& deviceId, const std::string& deviceToken) {
  const std::optional<std::string> base =
      platform::PlatformFacts::ServiceHost("identity.production");
  // Without an identity host there is no request. The caller turns "" into kExchangeFailed.
  if (!base) return "";
  KIVOUtils::HTTPRequest request;
  request.method = "POST";
  request.url = *base + "/vek/token/v1";
  request.timeout = 20;
  request.headers["Content-Type"] = "application/x-www-form-urlencoded";
  request.body = "grant_type=device&device_id=" + Encoded(deviceId) +
                 "&device_token=" + Encoded(deviceToken) + "&client_id=" + Encoded(clientId) +
                 "&client_secret=" + Encoded(secret) + "&scope=" + ScopeList(scope) +
                 "&locale=en_US";
  KIVOUtils::HTTPConnector connector;
  if (!ref.proxyUser.empty()) (void)connector.setProxyCredentials(ref.proxyUser, ref.proxyPassword);
  std::map<std::string, std::string> headers;
  std::string body;
  // A nonzero result from sendHTTPRequest gives "". A reply whose body is empty gives "" too.
  if (connector.sendHTTPRequest(request, &headers, body) != 0) return "";
  return body;
}

// Runs `work` on a thread of the library's own, joined when the reference goes.
template <typename Work>
int Answer(Reference& ref, Callback callback, Work work) {
  // When "callback" is "never", no thread is started and the call still returns 0. VEK_releaseRef
  // then has nothing to wait for.
  if (ReadSession()["callback"].asString() == "never") return 0;
  // The lock orders this push against other requests and against the swap in VEK_releaseRef.
  std::lock_guard<std::mutex> lock(ref.mutex);
  // `callback` and `work` are copied into the thread. `result` lives only inside the thread, so
  // the text pointer passed to the callback is valid only during that call.
  ref.threads.emplace_back([callback, work] {
    const std::pair<int, std::string> result = work();
    callback(result.first, result.second.c_str());
  });
  return 0;
}

}  // namespace

// A reference is made only when `reserved` is null and the document has exactly LEID and
// userAgent, in that order, with the values compared below. Any other document gives nullptr.
VEK_EXPORT void* VEK_createRefExWithXMLParams(void* reserved, const char* xml) {
  std::vector<std::string> values;
  if (reserved != nullptr || !Arguments(xml, {"LEID", "userAgent"}, values) || values[0] != "GM" ||
      values[1] != kUserAgent)
    return nullptr;
  return new Reference();
}

VEK_EXPORT int VEK_registerClientToGroup(void* reference, const char* clientId, int flags) {
  Reference* ref = Valid(reference);
  // flags must be 0, and the client id must be non-null and non-empty.
  if (ref == nullptr || clientId == nullptr || clientId[0] == '\0' || flags != 0) return kBadCall;
  ref->clients.insert(clientId);
  return 0;
}

VEK_EXPORT int VEK_setProxyCredentialsInVEKLibSession(void* reference, const char* user,
                                                      const char* password, int flags) {
  Reference* ref = Valid(reference);
  // The password may be empty but not null.
  if (ref == nullptr || user == nullptr || user[0] == '\0' || password == nullptr || flags != 0)
    return kBadCall;
  ref->proxyUser = user;
  ref->proxyPassword = password;
  return 0;
}

VEK_EXPORT int VEK_fetchDefaultUserInfoForClientId(void* reference, const char* clientId,
                                                   char** userXml) {
  Reference* ref = Valid(reference);
  // *userXml must be null on entry, so a string handed out earlier is never overwritten. The
  // client must be registered.
  if (ref == nullptr || clientId == nullptr || ref->clients.count(clientId) == 0 ||
      userXml == nullptr || *userXml != nullptr)
    return kBadCall;
  const std::string user = ReadSession()["userId"].asString();
  if (user.empty()) return kNoDefaultUser;
  const std::string xml = "<UserData><UserID>" + XmlText::Escaped(user) + "</UserID></UserData>";
  *userXml = strdup(xml.c_str());
  std::lock_guard<std::mutex> lock(ref->mutex);
  // The string is recorded under the lock so that VEK_releaseData accepts it later.
  ref->handedOut.insert(*userXml);
  return 0;
}

VEK_EXPORT int VEK_releaseData(void* reference, int kind, char** data) {
  Reference* ref = Valid(reference);
  if (ref == nullptr || kind != 0 || data == nullptr) return kBadCall;
  std::lock_guard<std::mutex> lock(ref->mutex);
  // A pointer that was never handed out, or was already released, is not in the set and gets
  // kBadCall. A released pointer is set to null, so releasing it again also fails.
  if (ref->handedOut.erase(*data) == 0) return kBadCall;
  free(*data);
  *data = nullptr;
  return 0;
}

VEK_EXPORT int VEK_fetchAccessToken2(void* reference, const char* xml, Callback callback) {
  Reference* ref = Valid(reference);
  std::vector<std::string> values;
  if (ref == nullptr || callback == nullptr ||
      !Arguments(xml, {"clientId", "clientSecret", "scope", "userGUID"}, values) ||
      ref->clients.count(values[0]) == 0)
    return kBadCall;
  const Json::Value session = ReadSession();
  // userGUID must equal the session's userId, checked before any thread starts. The session is
  // captured by value, so the exchange uses the device id and token as they were at call time.
  if (values[3] != session["userId"].asString()) return kNoDefaultUser;
  // `ref` is captured as a pointer. VEK_releaseRef joins this thread before deleting it.
  return Answer(*ref, callback, [ref, values, session] {
    const std::string profile =
        ExchangeDeviceToken(*ref, values[0], values[1], values[2], session["deviceId"].asString(),
                            session["deviceToken"].asString());
    return profile.empty() ? std::make_pair(kExchangeFailed, std::string())
                           : std::make_pair(0, profile);
  });
}

VEK_EXPORT int VEK_fetchIDPResponseForKey(void* reference, const char* xml, Callback callback) {
  Reference* ref = Valid(reference);
  std::vector<std::string> values;
  if (ref == nullptr || callback == nullptr ||
      !Arguments(xml, {"clientId", "clientSecret", "scope", "deviceId", "deviceToken"}, values) ||
      ref->clients.count(values[0]) == 0 || values[4].empty())
    return kBadCall;
  return Answer(*ref, callback, [ref, values] {
    const std::string profile =
        ExchangeDeviceToken(*ref, values[0], values[1], values[2], values[3], values[4]);
    Json::Value parsed;
    std::istringstream stream(profile);
    // Success needs a JSON object from the service with a string userId. Anything else is reported
    // as kExchangeFailed, and the session is not written.
    if (profile.empty() ||
        !Json::parseFromStream(Json::CharReaderBuilder(), stream, &parsed, nullptr) ||
        !parsed.isObject() || !parsed["userId"].isString())
      return std::make_pair(kExchangeFailed, std::string());
    // The session is read again here, not at call time, so keys such as "callback" and changes
    // made meanwhile are kept. Only the three user fields are replaced.
    Json::Value session = ReadSession();
    session["userId"] = parsed["userId"].asString();
    session["deviceId"] = values[3];
    session["deviceToken"] = values[4];
    if (!WriteSession(session)) return std::make_pair(kExchangeFailed, std::string());
    return std::make_pair(0, "<VEKLibData><profileData><UserData><VEKProfile>" +
                                 XmlText::Escaped(profile) +
                                 "</VEKProfile></UserData></profileData></VEKLibData>");
  });
}

// Waits for the request threads: no callback comes once the reference is gone.
VEK_EXPORT int VEK_releaseRef(void** reference) {
  if (reference == nullptr) return kBadCall;
  Reference* ref = Valid(*reference);
  if (ref == nullptr) return kBadCall;
  std::vector<std::thread> threads;
  {
    // The threads are moved out under the lock, and the joins happen after the lock is released.
    std::lock_guard<std::mutex> lock(ref->mutex);
    threads.swap(ref->threads);
  }
  for (std::thread& thread : threads) thread.join();
  ref->magic = 0;
  delete ref;
  *reference = nullptr;
  return 0;
}
