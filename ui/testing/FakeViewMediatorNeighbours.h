#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/ProductInfo.h"
#include "ui/ViewMediatorNeighbours.h"

namespace testing_support {

// A hand-written double of the mediator's neighbours: the workflow fields
// and context values it keeps, answers from `answers`, and a record of the
// other calls in `calls` as "name(arguments)". Not thread-safe.
class FakeViewMediatorNeighbours : public ViewMediatorNeighbours {
 public:
  // The defaults make the gateway, the workflow, the browser and the code-for-token exchange
  // succeed. A test turns one flag off to drive the matching failure path.
  struct Answers {
    std::string locale = "en_US";
    std::string email = "user@mail.example";
    // Empty by default, so `accessToken()` answers "" until a test sets it.
    std::string accessToken;
    std::string clientId = "IolqebumRiloyfmpy_u0_6";
    bool gatewayStarts = true;
    bool workflowStarts = true;
    bool administrator = false;
    bool testWorkflow = false;
    int32_t installSourceMode = 0;
    // When this is false, `getJumpUrl` returns false and leaves the caller's string as it was.
    // When true, it writes `jumpUrl`.
    bool jumpUrlGiven = false;
    std::string jumpUrl = "https://jump.example/j?t=1";
    std::string tarvikUrl = "https://cards.example/card1";
    std::string systemRequirementUrl;
    // The folder chooser: whether the choice is acceptable, what was chosen
    // and, when not acceptable, why.
    bool chosenAcceptable = true;
    std::string chosenPath = "/Applications/Chosen";
    // Written to the caller's error number only when `chosenAcceptable` is false.
    std::string chooserError = "3";
    bool asyncInstall = false;
    std::string redirectOrigin = "https://firstrun.example";
    bool webSsoUrlsGiven = true;
    std::string webSsoInternal = "https://identity.example/poll";
    std::string webSsoExternal = "https://identity.example/sso";
    bool browserOpens = true;
    bool tokenFromCode = true;
    std::string authorizeUrl;  // "" for one on identity.example
  };

  Answers answers;
  ProductInfo product;
  std::vector<std::string> calls;
  // Workflow state; kNotSet until written.
  static constexpr uint32_t kNotSet = 0xFFFFFFFF;
  // Starts at 0, not at kNotSet as `state` does, so `getCurrentScreen` answers 0 before any write.
  uint32_t screen = 0;
  uint32_t state = kNotSet;
  // -1 until `setCurrentUIAction` stores an action. That call is not recorded in `calls`.
  int uiAction = -1;
  std::string installLocation = "/Applications";
  bool quitConfirmed = false;
  bool closeButtonOverride = false;
  // Context.
  std::string proxyUser;
  std::string proxyPassword;
  bool rememberProxy = false;
  bool testSignIn = false;
  // Every URL opened, with "|tracking" when the tracking query was asked.
  std::vector<std::string> opened;

  bool startWorkflow() override {
    calls.push_back("startWorkflow()");
    return answers.workflowStarts;
  }
  uint32_t getState() override { return state; }
  uint32_t getCurrentScreen() override { return screen; }
  // Stores the screen and also records the call, unlike `setState`, so screen changes show up in
  // order among the other recorded calls.
  void setCurrentScreen(uint32_t value) override {
    screen = value;
    calls.push_back("setCurrentScreen(" + std::to_string(value) + ")");
  }
  void setState(uint32_t value) override { state = value; }
  void setCurrentUIAction(int action) override { uiAction = action; }
  std::string getInstallLocation() override { return installLocation; }
  void setInstallLocation(const std::string& location) override { installLocation = location; }
  void setQuitConfirmed(bool confirmed) override { quitConfirmed = confirmed; }
  void setCloseButtonOverride(bool value) override { closeButtonOverride = value; }
  void syncStateToOtherProcess() override { calls.push_back("syncStateToOtherProcess()"); }
  void showPathError(const std::string& title, const std::string& text, const std::string& location,
                     bool incorrectLocation, const std::string& errorParam) override {
    // Arguments are joined with "|" and the flag is written as true or false, for example
    // "showPathError(T|X|/Applications|true|3)".
    calls.push_back("showPathError(" + title + "|" + text + "|" + location + "|" +
                    (incorrectLocation ? "true" : "false") + "|" + errorParam + ")");
  }
  void getInstallLocationErrorStrings(const std::string& errorNumber, std::string& titleId,
                                      std::string& messageId) override {
    // Not recorded. Error number "3" yields "title-3" and "message-3", which a test can look up in
    // its dictionary.
    titleId = "title-" + errorNumber;
    messageId = "message-" + errorNumber;
  }

  void onInstallFailed(uint32_t errorCode, bool retry) override {
    calls.push_back("onInstallFailed(" + std::to_string(errorCode) + "|" +
                    (retry ? "true" : "false") + ")");
  }
  void showError(const std::string& errorType, int buttonKind, const std::string& errorCode,
                 const std::string& errorParam, const std::string& errorTitle,
                 const std::string& moreInfoLink, bool appendParamsAtEnd) override {
    calls.push_back("showError(" + errorType + "|" + std::to_string(buttonKind) + "|" + errorCode +
                    "|" + errorParam + "|" + errorTitle + "|" + moreInfoLink + "|" +
                    (appendParamsAtEnd ? "true" : "false") + ")");
  }
  void endWorkflowWithError(uint32_t errorCode, const std::string& detail) override {
    calls.push_back("endWorkflowWithError(" + std::to_string(errorCode) + "|" + detail + ")");
  }
  void storeProgress(int32_t minutesLeftMin, int32_t minutesLeftMax, int32_t progress) override {
    calls.push_back("storeProgress(" + std::to_string(minutesLeftMin) + "|" +
                    std::to_string(minutesLeftMax) + "|" + std::to_string(progress) + ")");
  }
  bool isAsyncInstallSupported() override { return answers.asyncInstall; }

  std::string locale() override { return answers.locale; }
  bool isAdministrator() override { return answers.administrator; }
  bool isTestWorkflow() override { return answers.testWorkflow; }
  int32_t installSourceMode() override { return answers.installSourceMode; }
  // Hands back whatever `setProxyCredentials` or the test last stored, so a save followed by a
  // load round-trips.
  void getProxyCredentials(std::string& user, std::string& password, bool& remember) override {
    user = proxyUser;
    password = proxyPassword;
    remember = rememberProxy;
  }
  void setProxyCredentials(const std::string& user, const std::string& password,
                           bool remember) override {
    proxyUser = user;
    proxyPassword = password;
    rememberProxy = remember;
  }
  void setTestSignIn(bool value) override { testSignIn = value; }
  bool sendToMessageGateway() override {
    calls.push_back("sendToMessageGateway()");
    return answers.gatewayStarts;
  }
  ProductInfo& productInfo() override { return product; }

  std::string userEmail() override { return answers.email; }
  std::string accessToken() override { return answers.accessToken; }
  std::string signInClientId() override { return answers.clientId; }
  void initSignInEnvironment(const std::string& environment) override {
    calls.push_back("initSignInEnvironment(" + environment + ")");
  }
  bool getJumpUrl(const std::string& targetUrl, const std::string& webTarget,
                  const std::string& locale, std::string& jumpUrl) override {
    // Recorded before the answer is given, so the call appears even when no jump URL is returned.
    calls.push_back("getJumpUrl(" + targetUrl + "|" + webTarget + "|" + locale + ")");
    if (answers.jumpUrlGiven) jumpUrl = answers.jumpUrl;
    return answers.jumpUrlGiven;
  }

  std::string signInRedirectOrigin() override { return answers.redirectOrigin; }
  bool getWebSsoUrls(std::string& internalUrl, std::string& externalUrl) override {
    // On false both out parameters stay untouched.
    if (!answers.webSsoUrlsGiven) return false;
    internalUrl = answers.webSsoInternal;
    externalUrl = answers.webSsoExternal;
    return true;
  }
  std::string deviceAuthorizeUrl() override {
    if (!answers.authorizeUrl.empty()) return answers.authorizeUrl;
    return "https://identity.example/signin?locale=" + answers.locale;
  }
  void setDeviceToken(const std::string& token) override {
    calls.push_back("setDeviceToken(" + token + ")");
  }
  bool getDeviceTokenFromCode(const std::string& code) override {
    calls.push_back("getDeviceTokenFromCode(" + code + ")");
    return answers.tokenFromCode;
  }
  bool openUrlInExternalBrowser(const std::string& url) override {
    // The "external:" prefix separates these entries from `openUrl` entries, which share the
    // `opened` list.
    opened.push_back("external:" + url);
    return answers.browserOpens;
  }

  void setSurveyAnswers(const std::string& pageData) override {
    calls.push_back("setSurveyAnswers(" + pageData + ")");
  }
  void sendSurveySelectionEvents() override { calls.push_back("sendSurveySelectionEvents()"); }

  std::string getUrlFromTarvik() override { return answers.tarvikUrl; }
  void populateCarouselAnalyticsParam(std::map<std::string, std::string>& params) override {
    // Sets a fixed value under this key, replacing any value already there, and leaves the other
    // keys alone.
    params["rez-carousel-variant"] = "v1";
  }

  std::string getSystemRequirementURL() override { return answers.systemRequirementUrl; }

  bool browseForInstallPath(std::string& path, std::string& errorNumber,
                            const std::string& buttonTitle) override {
    // Records the incoming path first. It then overwrites `path` with `chosenPath` even when the
    // choice is not acceptable.
    calls.push_back("browseForInstallPath(" + path + "|" + buttonTitle + ")");
    path = answers.chosenPath;
    if (!answers.chosenAcceptable) errorNumber = answers.chooserError;
    return answers.chosenAcceptable;
  }
  bool openUrl(const std::string& url, bool addTrackingQuery) override {
    if (url.empty()) return false;
    opened.push_back(addTrackingQuery ? url + "|tracking" : url);
    return true;
  }
  void relayToOtherProcess(const std::string& name, const std::string& data,
                           bool fromView) override {
    // The flag is recorded as true or false, so a test can tell a relay that came from the view
    // from one that did not.
    calls.push_back("relayToOtherProcess(" + name + "|" + data + "|" +
                    (fromView ? "true" : "false") + ")");
  }
};

}  // namespace testing_support
