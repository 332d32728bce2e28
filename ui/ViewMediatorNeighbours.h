#pragma once

#include <cstdint>
#include <map>
#include <string>

class ProductInfo;

// Everything the view mediators need of the application that `ui` cannot
// link: the workflow manager, the application context and the objects it
// owns (launch configuration, sign-in, survey and carousel clients, products
// data), the folder chooser, the browser and the message gateway. The
// product's implementation is ProductViewMediatorNeighbours; tests hand the
// mediator a fake. Outlives the mediator that holds it.
//
// Threads: called on the thread of the builder or of the page message (the
// workflow, install and main threads, the gateway's worker); each call is
// one read or write of the neighbour's own guarded state.
class ViewMediatorNeighbours {
 public:
  virtual ~ViewMediatorNeighbours() = default;

  // Workflow manager. Screens, states and UI actions are the values of
  // WorkflowScreen, WorkflowState and WorkflowUIAction.
  // Starts the workflow thread; true at once when it already runs. False,
  // logged, when it cannot start.
  [[nodiscard]] virtual bool startWorkflow() = 0;
  virtual uint32_t getState() = 0;
  virtual uint32_t getCurrentScreen() = 0;
  // Also stamps the time of the last user activity.
  virtual void setCurrentScreen(uint32_t screen) = 0;
  virtual void setState(uint32_t state) = 0;
  virtual void setCurrentUIAction(int action) = 0;
  virtual std::string getInstallLocation() = 0;
  virtual void setInstallLocation(const std::string& location) = 0;
  virtual void setQuitConfirmed(bool confirmed) = 0;
  virtual void setCloseButtonOverride(bool override) = 0;
  // Sends the state block to the other process when it changed.
  virtual void syncStateToOtherProcess() = 0;
  // Blocks the workflow (UI action 8) and shows "showPathErrorAlert".
  virtual void showPathError(const std::string& title, const std::string& text,
                             const std::string& installLocation, bool incorrectLocation,
                             const std::string& errorParam) = 0;
  virtual void getInstallLocationErrorStrings(const std::string& errorNumber, std::string& titleId,
                                              std::string& messageId) = 0;
  // The failure report: the error screen for `errorCode`, or the general
  // error alert (arguments as ViewMediatorBase::showErrorAlert takes them).
  virtual void onInstallFailed(uint32_t errorCode, bool retry) = 0;
  virtual void showError(const std::string& errorType, int buttonKind, const std::string& errorCode,
                         const std::string& errorParam, const std::string& errorTitle,
                         const std::string& moreInfoLink, bool appendParamsAtEnd) = 0;
  // Ends the run with `errorCode` in both processes: nothing can move it on
  // any more (the page is gone).
  virtual void endWorkflowWithError(uint32_t errorCode, const std::string& detail) = 0;
  // The progress block, kept and sent to the other process.
  virtual void storeProgress(int32_t minutesLeftMin, int32_t minutesLeftMax, int32_t progress) = 0;
  // The product may install beside the desktop app.
  virtual bool isAsyncInstallSupported() = 0;

  // Application context.
  virtual std::string locale() = 0;
  // This process runs as administrator.
  virtual bool isAdministrator() = 0;
  virtual bool isTestWorkflow() = 0;
  // The install source: 0 the ordinary download, else a local package copy.
  virtual int32_t installSourceMode() = 0;
  // "" when none are known.
  virtual void getProxyCredentials(std::string& user, std::string& password, bool& remember) = 0;
  virtual void setProxyCredentials(const std::string& user, const std::string& password,
                                   bool remember) = 0;
  virtual void setTestSignIn(bool testSignIn) = 0;
  // Starts the message gateway, asking the user for elevation; false when
  // it failed or the user refused.
  virtual bool sendToMessageGateway() = 0;
  // The launch configuration; lives as long as the neighbours.
  virtual ProductInfo& productInfo() = 0;

  // Sign-in client.
  virtual std::string userEmail() = 0;
  // "" when nobody is signed in.
  virtual std::string accessToken() = 0;
  virtual std::string signInClientId() = 0;
  virtual void initSignInEnvironment(const std::string& environment) = 0;
  // The sign-in page's address for the run's locale and the launch
  // configuration's context id.
  virtual std::string deviceAuthorizeUrl() = 0;
  // Keeps `token` as the sign-in client's device token.
  virtual void setDeviceToken(const std::string& token) = 0;
  // The delegated web sign-in's addresses: the internal one, polled in the
  // sign-in view, and the external one, opened in the user's browser; false
  // when the service gave no usable pair.
  virtual bool getWebSsoUrls(std::string& internalUrl, std::string& externalUrl) = 0;
  // Exchanges a sign-in redirect's authorisation code for the device token;
  // false when the identity service gave none.
  virtual bool getDeviceTokenFromCode(const std::string& code) = 0;
  // A signed-in jump URL to `targetUrl` for the web target ("mirel",
  // "qvHome"); false when there is none.
  virtual bool getJumpUrl(const std::string& targetUrl, const std::string& webTarget,
                          const std::string& locale, std::string& jumpUrl) = 0;

  // "https://host" where the identity service ends its sign-in pages: the
  // sign-in redirect address that the sign-in client names, without its
  // last "/".
  virtual std::string signInRedirectOrigin() = 0;
  // The launch configuration's browser, else the default one.
  virtual bool openUrlInExternalBrowser(const std::string& url) = 0;

  // Survey client.
  virtual void setSurveyAnswers(const std::string& pageData) = 0;
  virtual void sendSurveySelectionEvents() = 0;

  // Carousel client.
  // The first card's content URL, else its action URL; "" on failure.
  virtual std::string getUrlFromTarvik() = 0;
  virtual void populateCarouselAnalyticsParam(std::map<std::string, std::string>& params) = 0;

  // Products data: "" when there is none.
  virtual std::string getSystemRequirementURL() = 0;

  // The folder chooser, run on the main thread and waited for, starting at
  // `path`. True when the chosen folder can take the installation; `path` is
  // then the choice, and on false `errorNumber` is "1" to "6".
  virtual bool browseForInstallPath(std::string& path, std::string& errorNumber,
                                    const std::string& buttonTitle) = 0;
  // ProcessUtils::OpenURL: the default browser (or the file's application);
  // with `addTrackingQuery`, "mv=product&mv2=oqvx" is appended. False for an
  // empty URL.
  virtual bool openUrl(const std::string& url, bool addTrackingQuery) = 0;
  // Hands a view message to the other process's mediator through the message
  // gateway; `fromView` false: it goes towards that process's page.
  virtual void relayToOtherProcess(const std::string& name, const std::string& data,
                                   bool fromView) = 0;
};
