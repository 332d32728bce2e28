#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/utils/HTTPRequest.h"
#include "foundation/utils/NativeThread.h"
#include "services/SignedInUser.h"

struct VEKLibSession;

// The client of the identity service: its environment (service addresses,
// client ids, secrets, scopes) and, as sign-in proceeds, what sign-in
// produced. One exists, a member of the application context. The signed-in
// user (SignedInUser) is read by analytics and the core library's host on
// their own threads while the workflow thread signs in, so it is guarded by
// a lock and read as one copy. The other fields have no lock: the
// workflow's order of steps keeps their writers apart (the network check's
// thread writes only networkCheckResult and the device id; the identity
// library's callback only the libCallback fields, published by
// libCallbackDone).
//
// Requests go out with a connector of their own, synchronously on the
// caller's thread. Values in queries and form bodies are percent-encoded,
// but for the scope lists, whose commas the identity service splits them
// at, and the sign-in page's redirect address, which that page takes as it
// is (both fixed texts of ours); the access token travels in a header or a
// form body, never in an address, and no token is logged.
class VEKUserProfile {
 public:
  // -1 not finished or not started, 0 network usable, 1 no network,
  // 2 proxy authentication needed.
  using NetworkCheckResult = int32_t;

  // Where the sign-in page and the delegated web sign-in send the browser
  // when they are done; the sign-in view recognises its last navigation by it.
  static const char kSignInRedirectUrl[];
  // The installer's client id and web client id.
  static const char kClientId[];
  static const char kWebClientId[];
  // The installer's name and version, as the sign-in page and the identity
  // library are told.
  static const char kUserAgentState[];

  // Production environment ("PROD").
  VEKUserProfile();
  // Waits for the network-check thread when one was started.
  ~VEKUserProfile();
  VEKUserProfile(const VEKUserProfile&) = delete;
  VEKUserProfile& operator=(const VEKUserProfile&) = delete;

  // Sets the client ids and scopes, then the addresses and secrets of the
  // named environment ("PROD"/"PRODUCTION", "STG"/"STAGE", "DEV1", "DEV2",
  // "QA1", "QA2", compared exactly). Any other name keeps the addresses and
  // secrets of the previous call. The platform facts file's services
  // "identity.<env>" and "delegated.<env>" (env in lower case, "production"
  // and "stage" for the long names) replace the built-in hosts.
  void initEnvironment(const std::string& environment);

  // 32 upper-case hexadecimal digits, made on first use, for the process.
  const std::string& getDeviceId();
  // The host's name percent-encoded, or 32 hexadecimal digits when the host
  // has no name; made on first use.
  const std::string& getDeviceName();

  // The network check. With `async`, starts it on networkCheckThread and
  // answers whether the thread started (networkCheckResult -1 until it
  // ends); without, runs it here and answers true.
  bool getSocialProvidersList(bool async);
  // Joins the check's thread, then answers networkCheckResult.
  NetworkCheckResult getSocialProvidersResult();
  // The network check's thread entry; `profile` is the VEKUserProfile.
  static void socialProvidersThreadProc(void* profile);
  // The network check's result for a connector result: 5, 66, 68, 178 -> 1;
  // 190, 191 -> 2; anything else -> 0.
  static NetworkCheckResult NetworkCheckResultOf(int connectorResult);
  std::string networkCheckUrl();

  // The sign-in page's address; `contextId` only when not empty.
  std::string getDeviceAuthorizeUrl(const std::string& locale, const std::string& contextId);
  // The delegated web sign-in's internal and external addresses; false, logged,
  // when the request fails, the answer is not a JSON object or either is
  // empty (the outputs untouched on a failed request or unreadable answer).
  bool getWebSsoUrls(std::string& internalUrl, std::string& externalUrl);

  // Authorisation code -> deviceToken (the answer's "device_token"). False,
  // deviceToken untouched, on a failed request or an answer that is not a
  // JSON object.
  bool getDeviceTokenFromCode(const std::string& code);
  // deviceToken -> access token and profile. False when deviceToken is empty
  // or the request failed (the profile then stays as it was).
  bool initWithDeviceToken();
  std::string deviceTokenRequestBody(const std::string& code);
  std::string accessTokenRequestBody();

  // Reads the signed-in user's fields from `text` and writes its profile
  // JSON with the member "dizAppendedOrgIds" added (asking for the
  // organisations first when `fetchOrganizations`). A text already carrying
  // organisation ids is kept as it is. An empty text changes nothing; one
  // that is not a JSON object only replaces the profile JSON.
  void parseUserProfile(const std::string& text, bool fetchOrganizations);
  // The signed-in user as one consistent copy; any thread.
  SignedInUser signedInUser() const;
  // Replaces the signed-in user whole; any thread.
  void setSignedInUser(const SignedInUser& user);
  // Once per run after its first success; failures are silent.
  void fetchVEKOrganizations();
  bool parseVEKOrganizationsAPIResponse(const std::string& body);
  // Collects the "ident" texts of "orgRef" objects at the top of `value` or
  // of its array elements. Always true.
  bool collectOrgRefIdents(const Json::Value& value, const std::string& path, std::string& out,
                           std::vector<std::string>& idents);

  // "?", nothing or "&" after `address` (by its first "?"), then `part`.
  static void AppendQueryPart(std::string& address, const std::string& part);
  // "client_id=" + clientId by AppendQueryPart; an empty address stays empty.
  void appendClientIdToJumpUrl(std::string& address);
  // Asks the identity service for a signed-in address leading to `url` for
  // the web client `target` ("mirel", "qvHome"). True with the address in
  // `jumpUrl`; false with `url` there when the request failed, `jumpUrl`
  // untouched for an unusable answer.
  bool getJumpUrl(const std::string& url, const std::string& target, const std::string& locale,
                  std::string& jumpUrl);
  std::string buildJumpTokenBody(const std::string& targetClientId, const std::string& url,
                                 const std::string& targetScope,
                                 const std::string& targetResponseType, const std::string& locale);

  // The identity library: the user already signed in on this machine, and
  // the device token handed to it after the installation. Each opens and
  // closes a session of its own; the library is loaded only when it is the
  // maker's (its signature checked through the descriptor it loads from).
  bool getDefaultUserForClientId();
  bool storeDeviceToken();
  bool openVEKLibSessionWithXMLParams(VEKLibSession& session, const std::string& user,
                                      const std::string& password);
  bool closeVEKLibSession(VEKLibSession& session);

  // Lowers every request's time-out and the wait for the identity
  // library's callback to this many seconds when positive (tests).
  int32_t timeoutCapSeconds = 0;

  std::string identityBaseUrl;
  std::string delegatedBaseUrl;
  std::string clientId;
  std::string clientSecret;
  std::string scope;
  std::string webClientId;
  std::string webClientSecret;
  std::string webScope;
  std::string deviceId;
  std::string deviceName;
  std::string proxyUser;
  std::string proxyPassword;
  std::string deviceToken;
  bool orgsFetched = false;
  std::vector<std::string> orgIds;
  // Written by the identity library's callback (any thread) before it sets
  // libCallbackDone with release order; read after an acquire load saw it.
  std::atomic<bool> libCallbackDone{false};
  int32_t libCallbackStatus = 0;
  std::string libCallbackText;
  NetworkCheckResult networkCheckResult = -1;
  KIVOUtils::NativeThread networkCheckThread{false};

 private:
  mutable std::mutex userMutex_;
  SignedInUser user_;  // guarded by userMutex_

  // fetchVEKOrganizations, asking with `accessToken`.
  void fetchOrganizationsWith(const std::string& accessToken);

  // Waits for the library's callback, at most kLibraryCallbackWait (or the
  // cap); false, logged, when it did not come.
  bool waitForLibraryCallback();
  // Sends with the context's proxy pair when `contextProxy`, else with
  // proxyUser and proxyPassword.
  int send(const KIVOUtils::HTTPRequest& request, bool contextProxy, std::string& answer);
};

// The host's name: 0 and the name, or 255 and "unknown-machine". The
// localized name is the PRETTY_HOSTNAME of "/etc/machine-info" below the
// root; else gethostname.
int GetLocalizedHostName(std::string& name);

// The callback handed to the identity library: status (0 success) and text
// (null taken as empty) for the request in flight.
extern "C" void VeklibCallback(int status, const char* text);
