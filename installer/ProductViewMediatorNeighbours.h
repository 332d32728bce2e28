/*
 * Declares the installer's implementation of the view mediator's neighbour interface. The object
 * holds only a reference to the application context, and each override is defined in the matching
 * source file. The tests build it over the context singleton and hand it to a ViewMediatorSilent.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ui/ViewMediatorNeighbours.h"

class ApplicationContext;

// The view mediator's neighbours in the product: the application context and
// the objects it owns (workflow manager, launch configuration, sign-in,
// survey and carousel clients, products data, further-product install
// manager, message gateway), the browsers and the folder chooser. Each
// operation hands on to its owner and answers what that answers.
class ProductViewMediatorNeighbours : public ViewMediatorNeighbours {
 public:
  // `context` owns this object and outlives it.
  explicit ProductViewMediatorNeighbours(ApplicationContext& context);

  // startWorkflow goes to the context; the state, screen, UI action, location, quit and error
  // calls after it go to the context's workflow manager.
  bool startWorkflow() override;
  uint32_t getState() override;
  uint32_t getCurrentScreen() override;
  void setCurrentScreen(uint32_t screen) override;
  void setState(uint32_t state) override;
  void setCurrentUIAction(int action) override;
  std::string getInstallLocation() override;
  void setInstallLocation(const std::string& location) override;
  void setQuitConfirmed(bool confirmed) override;
  void setCloseButtonOverride(bool override) override;
  // Pushes the workflow state to the other process on demand; endWorkflowWithError and
  // storeProgress already do this on their own.
  void syncStateToOtherProcess() override;
  void showPathError(const std::string& title, const std::string& text,
                     const std::string& installLocation, bool incorrectLocation,
                     const std::string& errorParam) override;
  // A static mapping that does not depend on this object's context.
  void getInstallLocationErrorStrings(const std::string& errorNumber, std::string& titleId,
                                      std::string& messageId) override;
  void onInstallFailed(uint32_t errorCode, bool retry) override;
  void showError(const std::string& errorType, int buttonKind, const std::string& errorCode,
                 const std::string& errorParam, const std::string& errorTitle,
                 const std::string& moreInfoLink, bool appendParamsAtEnd) override;
  void endWorkflowWithError(uint32_t errorCode, const std::string& detail) override;
  // The minute bounds are converted to unsigned for the workflow manager, and the progress is then
  // synced to the other process.
  void storeProgress(int32_t minutesLeftMin, int32_t minutesLeftMax, int32_t progress) override;
  bool isAsyncInstallSupported() override;

  std::string locale() override;
  bool isAdministrator() override;
  bool isTestWorkflow() override;
  int32_t installSourceMode() override;
  // All three parameters are outputs filled from the context.
  void getProxyCredentials(std::string& user, std::string& password, bool& remember) override;
  void setProxyCredentials(const std::string& user, const std::string& password,
                           bool remember) override;
  void setTestSignIn(bool testSignIn) override;
  bool sendToMessageGateway() override;
  // Returns a reference into the context, valid only while the context lives.
  ProductInfo& productInfo() override;

  // The sign-in group reads the context's user profile; string answers are copies taken at call
  // time.
  std::string userEmail() override;
  std::string accessToken() override;
  std::string signInClientId() override;
  void initSignInEnvironment(const std::string& environment) override;
  // Built from the profile using the context's current locale and the product's context id.
  std::string deviceAuthorizeUrl() override;
  void setDeviceToken(const std::string& token) override;
  bool getDeviceTokenFromCode(const std::string& code) override;
  bool getWebSsoUrls(std::string& internalUrl, std::string& externalUrl) override;
  bool getJumpUrl(const std::string& targetUrl, const std::string& webTarget,
                  const std::string& locale, std::string& jumpUrl) override;
  // The profile's redirect address without its trailing '/'; the sign-in views compare incoming
  // addresses against it.
  std::string signInRedirectOrigin() override;
  bool openUrlInExternalBrowser(const std::string& url) override;

  void setSurveyAnswers(const std::string& pageData) override;
  void sendSurveySelectionEvents() override;

  std::string getUrlFromTarvik() override;
  void populateCarouselAnalyticsParam(std::map<std::string, std::string>& params) override;

  // Empty when the context has no products data.
  std::string getSystemRequirementURL() override;

  // `path` and `errorNumber` are outputs; the folder chooser exists only during the call.
  bool browseForInstallPath(std::string& path, std::string& errorNumber,
                            const std::string& buttonTitle) override;
  bool openUrl(const std::string& url, bool addTrackingQuery) override;
  // The message is dropped when the context has no message gateway.
  void relayToOtherProcess(const std::string& name, const std::string& data,
                           bool fromView) override;

 private:
  // A reference member, so the object cannot be copy-assigned and must not outlive the context.
  ApplicationContext& context_;
};
