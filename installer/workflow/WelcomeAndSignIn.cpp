/*
 * Decides what the welcome screen offers from the run facts and the device's sign-in and notice
 * state, then drives the sign-in. Each check is reported as an ingest event whose category is
 * "Elevation+SSO+PII" whenever that switch is on. showWelcomeScreen must run before startSignIn,
 * because decideSsoInfo records there whether a user is signed in and startSignIn reads that
 * record. With nothing worth showing, the welcome screen is skipped straight to sign-in; with the
 * switch on, the message gateway must start first.
 */
#include "installer/workflow/WelcomeAndSignIn.h"

#include <string>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr char kElevationSsoPii[] = "Elevation+SSO+PII";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

}  // namespace

WelcomeAndSignIn::WelcomeAndSignIn(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                                   WorkflowFailure& failure)
    : neighbours_(neighbours), shared_(shared), failure_(failure) {}

void WelcomeAndSignIn::showWelcomeScreen(const WorkflowRunFacts& facts) {
  // A test run shows the bare welcome screen and never calls decideSsoInfo. signedIn_ therefore
  // keeps its value (false on a new object), and startSignIn then shows the sign-in view.
  if (facts.testWorkflow) {
    shared_.setState(SHOWING_WELCOME_SCREEN);
    return neighbours_.showWelcomeScreen(false, false, false);
  }
  const bool switchOn = facts.elevationSsoPiiSwitch;
  const bool showElevationInfo = switchOn && !facts.administrator;
  // Reset on every call, so a repeated welcome step reflects the current acceptance; it stays
  // false when the switch is off.
  piiNotice_ = false;
  if (switchOn) {
    const bool accepted = neighbours_.isPIINoticeAccepted();
    piiNotice_ = !accepted;
    neighbours_.ingestEvent("", kElevationSsoPii, "check", "pii-accepted-on-device",
                            accepted ? "yes" : "no", {});
  }
  // Called on every non-test path, even when the other flags already decide to show the page,
  // because it sets signedIn_ and hands the proxy credentials to the sign-in.
  const bool showSsoInfo = decideSsoInfo(facts);
  if (showSsoInfo || showElevationInfo || piiNotice_) {
    neighbours_.zirEvent("rez-welcome");
    neighbours_.ingestEvent("rez-welcome", facts.elevationSsoPiiSwitch ? kElevationSsoPii : "SSO",
                            "render", "welcome-page", "", {});
    shared_.setState(SHOWING_WELCOME_SCREEN);
    return neighbours_.showWelcomeScreen(showElevationInfo, showSsoInfo, piiNotice_);
  }
  // With nothing to offer and the switch off, the run goes straight to sign-in. With the switch
  // on, the message gateway must start, else the run fails with code 1, no retry, and the detail
  // "OtherProcessInactive".
  if (!switchOn) return shared_.setState(START_SIGNIN_WORKFLOW);
  if (neighbours_.startMessageGateway()) return shared_.setState(START_SIGNIN_WORKFLOW);
  Log(kivo::ERROR, "%s", "Some error occured in initializing MessageGateway.");
  failure_.failWithDetail(1, false, "OtherProcessInactive");
}

bool WelcomeAndSignIn::decideSsoInfo(const WorkflowRunFacts& facts) {
  const char* rivo = facts.elevationSsoPiiSwitch ? kElevationSsoPii : "RIVO";
  const char* sso = facts.elevationSsoPiiSwitch ? kElevationSsoPii : "SSO";
  std::string user, password;
  bool remember = false;
  // Only the user and password are passed on; the remember flag is not used here.
  neighbours_.getProxyCredentials(user, password, remember);
  neighbours_.setSignInProxyCredentials(user, password);
  signedIn_ = neighbours_.hasDefaultSignedInUser();
  // A signed-in user gets no web sign-on offer: for example, a signed-in user with a non-empty
  // userGuid still answers false.
  if (signedIn_) {
    neighbours_.zirEvent("rez-already-signed-in");
    neighbours_.ingestEvent("rez-already-signed-in", rivo, "check", "signed-on-device", "yes", {});
    return false;
  }
  neighbours_.ingestEvent("", rivo, "check", "signed-on-device", "no", {});
  // A non-empty userGuid marks a sign-in on the web, the only case in which the page offers web
  // single sign-on.
  if (!facts.userGuid.empty()) {
    neighbours_.ingestEvent("", rivo, "check", "signed-on-web", "yes", {});
    neighbours_.prepareWebSso();
    neighbours_.ingestEvent("rez-webSSO-welcome", sso, "check", "sso-experience", "yes", {});
    return true;
  }
  neighbours_.ingestEvent("", rivo, "check", "signed-on-web", "no", {});
  neighbours_.zirEvent("rez-welcome-skipped");
  neighbours_.ingestEvent("rez-welcome-skipped", sso, "check", "sso-experience", "no", {});
  return false;
}

void WelcomeAndSignIn::startSignIn() {
  // signedIn_ is set by decideSsoInfo during the welcome step; a signed-in user goes straight to
  // the survey.
  if (signedIn_) return shared_.setState(SHOW_SURVEY_SCREEN);
  shared_.setState(SHOWING_SIGNIN_SCREEN);
  neighbours_.startSignInView();
}

void WelcomeAndSignIn::signInComplete(const WorkflowRunFacts& facts) {
  std::string user, password;
  bool remember = false;
  neighbours_.getProxyCredentials(user, password, remember);
  // Only flagged credentials are stored, and failing to store them logs a warning without stopping
  // the sign-in.
  if (remember && !neighbours_.rememberProxyCredentials(user, password))
    Log(kivo::WARN, "%s", "Failed to remember the proxy credentials");
  neighbours_.initWithDeviceToken();
  const bool switchOn = facts.elevationSsoPiiSwitch;
  neighbours_.zirEvent("rez-login");
  // SSO sign-ins are told apart first; any other sign-in reports "social-rivo" or "rivo".
  if (neighbours_.signedInWithSso()) {
    neighbours_.ingestEvent("rez-login", switchOn ? kElevationSsoPii : "SSO", "success", "signin",
                            "sso", {});
  } else {
    neighbours_.ingestEvent("rez-login", switchOn ? kElevationSsoPii : "RIVO", "success", "signin",
                            neighbours_.signedInWithSocialProvider() ? "social-rivo" : "rivo", {});
  }
  // A test run skips the survey and the notice.
  shared_.setState(facts.testWorkflow ? SHOW_MAIN_SCREEN : SHOW_SURVEY_SCREEN);
}
