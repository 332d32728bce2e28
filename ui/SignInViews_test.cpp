// The sign-in's redirects and view failures, through the windowed mediator
// that owns the sign-in views (none made: the views' own work is left out).
#include "ui/SignInViews.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "ui/ViewMediatorUI.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FakeViewMediatorNeighbours;
using testing_support::RecordedAnalytics;

// What one sign-in URL did: the handler's answer, the workflow's state and
// screen, the neighbours' calls and the ZIR events, in order.
struct SignInOutcome {
  bool handled;
  // Compared with the last state and screen the fake recorded, or kNotSet when the handler set
  // none.
  uint32_t state;
  uint32_t screen;
  std::vector<std::string> calls;
  std::vector<std::string> zir;
};

TEST(SignInViews, RedirectsAreReadByNameAndShortUrlsAreSafe) {
  // Expected when the workflow state was never set, which is different from any real state.
  constexpr uint32_t kUnset = FakeViewMediatorNeighbours::kNotSet;
  // Redirects are recognised by starting with this origin. Any other URL counts as a page of the
  // sign-in itself.
  const std::string o = "https://firstrun.example";
  struct Case {
    const char* name;
    std::string url;
    bool fromError;
    bool tokenFromCode;
    SignInOutcome expected;
  };
  // The case "shorter than the origin" checks that a URL shorter than the origin is read as a
  // sign-in page, with no read past its end. A device token is taken up to "&" and completes the
  // sign-in even when its load failed. A code moves to the polling spinner before it is exchanged,
  // and a refused exchange restarts the sign-in. The error value keeps the rest of the query. The
  // bare origin is reported with its URL percent-encoded. favicon.ico is handled silently.
  const Case cases[] = {
      {"the sign-in page",
       "https://identity.example/signin",
       false,
       true,
       {true, kUnset, RIVO_SCREEN, {"setCurrentScreen(4)"}, {"rez-rivo-load-end"}}},
      {"the sign-in page failing",
       "https://identity.example/signin",
       true,
       true,
       {false, kUnset, 0, {}, {}}},
      {"shorter than the origin",
       "https://f",
       false,
       true,
       {true, kUnset, RIVO_SCREEN, {"setCurrentScreen(4)"}, {"rez-rivo-load-end"}}},
      {"device token",
       o + "/?device_token=tok&x=1",
       true,
       true,
       {true,
        SIGNIN_COMPLETE,
        SPINNER_AFTER_RIVO_SCREEN,
        {"setDeviceToken(tok)", "setCurrentScreen(7)"},
        {}}},
      {"code",
       o + "/cb?state=s&code=c1",
       false,
       true,
       {true,
        SIGNIN_COMPLETE,
        SPINNER_AFTER_WEBSSO_POLLING_SCREEN,
        {"setCurrentScreen(9)", "getDeviceTokenFromCode(c1)"},
        {}}},
      {"code refused",
       o + "/cb?code=c2",
       false,
       false,
       {true,
        START_SIGNIN_WORKFLOW,
        SPINNER_AFTER_WEBSSO_POLLING_SCREEN,
        {"setCurrentScreen(9)", "getDeviceTokenFromCode(c2)",
         "showError(OQVInstallNetworkUnavailable|2|||||false)"},
        {"rez-webSSO-fetchTokenFromCode-failed"}}},
      {"error",
       o + "/?error=denied&more=1",
       false,
       true,
       {true, START_SIGNIN_WORKFLOW, 0, {}, {"rez-RIVO-error errorParamValue=denied&more=1"}}},
      {"bare origin",
       o,
       false,
       true,
       {true,
        kUnset,
        0,
        {},
        {"rez-unidentified-kivo-redirect loadedUrl=https%3A%2F%2Ffirstrun.example"}}},
      {"favicon", o + "/favicon.ico", false, true, {true, kUnset, 0, {}, {}}},
      {"type3 without its page",
       o + "/type3",
       false,
       true,
       {true, SHOWING_TYPE3_SIGNIN_SCREEN, SPINNER_BEFORE_RIVO_TYPE3, {"setCurrentScreen(5)"}, {}}},
      {"social sign-in failed",
       o + "/delegation_error",
       false,
       true,
       {true,
        START_SIGNIN_WORKFLOW,
        0,
        {"showError(ErrorSocialSignIn|2|||||false)"},
        {"rez-rivo-social-error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh recorders, log capture and fake for every case, so the expected lists hold only that
    // URL's effects.
    RecordedAnalytics analytics;
    ComponentLogCapture log;
    FakeViewMediatorNeighbours app;
    app.answers.tokenFromCode = c.tokenFromCode;
    // No views are created, so only the workflow calls, the analytics and the log can be observed.
    ViewMediatorUI windowed(app, 0, nullptr);
    const bool handled = windowed.signIn().handleLoadComplete(c.url, c.fromError);
    // Tokens and codes never reach the log.
    for (const std::string& text : log.texts()) {
      // Both the parameter names and their values are kept out of every log line, whatever the
      // case.
      EXPECT_EQ(text.find("device_token="), std::string::npos) << text;
      EXPECT_EQ(text.find("code="), std::string::npos) << text;
    }
    EXPECT_EQ(handled, c.expected.handled);
    EXPECT_EQ(app.state, c.expected.state);
    EXPECT_EQ(app.screen, c.expected.screen);
    EXPECT_EQ(app.calls, c.expected.calls);
    EXPECT_EQ(RecordedAnalytics::Zir(), c.expected.zir);
  }
}

TEST(SignInViews, ASignInPageThatFailsBlocksRedirectsUntilSignInRestarts) {
  RecordedAnalytics analytics;
  FakeViewMediatorNeighbours app;
  ViewMediatorUI windowed(app, 0, nullptr);
  // A failure of the sign-in page reports an install failure and restarts the workflow. It also
  // marks the sign-in view as in error.
  windowed.signIn().vekViewLoadError(1, "https://identity.example/signin", -1004);
  EXPECT_EQ(app.calls, std::vector<std::string>{"onInstallFailed(212|true)"});
  EXPECT_EQ(app.state, static_cast<uint32_t>(START_SIGNIN_WORKFLOW));
  // While the view is marked in error, even a device-token redirect is left unhandled.
  EXPECT_FALSE(
      windowed.signIn().handleLoadComplete("https://firstrun.example/?device_token=t", false));
  // Starting the sign-in again clears the mark, so the same redirect now completes it.
  windowed.showSignIn();
  EXPECT_TRUE(
      windowed.signIn().handleLoadComplete("https://firstrun.example/?device_token=t", false));
  EXPECT_EQ(app.state, static_cast<uint32_t>(SIGNIN_COMPLETE));

  // A redirect that failed to load is the usual end of a sign-in.
  FakeViewMediatorNeighbours other;
  ViewMediatorUI second(other, 0, nullptr);
  ComponentLogCapture log;
  // A fresh mediator shows that a failed load of the device-token redirect completes the sign-in
  // rather than failing it.
  second.signIn().vekViewLoadError(2, "https://firstrun.example/?device_token=t2", -1100);
  for (const std::string& text : log.texts())
    EXPECT_EQ(text.find("device_token="), std::string::npos) << text;
  EXPECT_EQ(other.state, static_cast<uint32_t>(SIGNIN_COMPLETE));
  EXPECT_EQ(other.calls, (std::vector<std::string>{"setDeviceToken(t2)", "setCurrentScreen(7)"}));
}

// Except its final redirect, which ends the sign-in also when it does not load.
TEST(SignInViews, Type3ViewFailuresEndItsSignInExceptA401) {
  struct Case {
    const char* name;
    std::string url;
    int kind;
    int code;
    std::vector<std::string> calls;
    uint32_t state;
  };
  // The port and path here show that the insecure-URL error gives only the scheme and host.
  const std::string url = "https://id.example:8443/t3/page?x=1";
  const std::string redirect = "https://firstrun.example/?device_token=t3";
  // Only a 401 leaves everything untouched. The two connection-style failures give different
  // install-failure codes. The redirect with a device token completes on any failure, using screen
  // 6 where the main view uses 7. A redirect without a token fails like any other page.
  const Case cases[] = {
      {"a 401 is only logged", url, 2, 401, {}, FakeViewMediatorNeighbours::kNotSet},
      {"cannot connect", url, 1, -1004, {"onInstallFailed(212|true)"}, START_SIGNIN_WORKFLOW},
      {"a 500", url, 2, 500, {"onInstallFailed(206|true)"}, START_SIGNIN_WORKFLOW},
      {"an untrusted certificate",
       url,
       2,
       -1202,
       {"onInstallFailed(206|true)",
        "showError(ErrorInsecureUrlLoad|2|-1202|https://id.example||"
        "|false)"},
       START_SIGNIN_WORKFLOW},
      {"the final redirect's host unreachable",
       redirect,
       1,
       -1004,
       {"setDeviceToken(t3)", "setCurrentScreen(6)"},
       SIGNIN_COMPLETE},
      {"the final redirect answering 404",
       redirect,
       2,
       404,
       {"setDeviceToken(t3)", "setCurrentScreen(6)"},
       SIGNIN_COMPLETE},
      {"another redirect that does not load",
       "https://firstrun.example/?error=denied",
       1,
       -1004,
       {"onInstallFailed(212|true)"},
       START_SIGNIN_WORKFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeViewMediatorNeighbours app;
    ViewMediatorUI windowed(app, 0, nullptr);
    windowed.signIn().vekType3ViewLoadError(c.kind, c.url, c.code);
    EXPECT_EQ(app.calls, c.calls);
    EXPECT_EQ(app.state, c.state);
  }
}

TEST(SignInViews, Type3FinalRedirectCompletesTheSignInAndAnErrorBlocksIt) {
  FakeViewMediatorNeighbours app;
  ViewMediatorUI windowed(app, 0, nullptr);
  windowed.signIn().handleVekType3LoadComplete("https://id.example/t3");
  // A page that is not a redirect leaves the type-3 window as the shown surface.
  EXPECT_EQ(windowed.signIn().signInSurface(), 2);
  EXPECT_EQ(app.state, FakeViewMediatorNeighbours::kNotSet);
  windowed.signIn().handleVekType3LoadComplete("https://firstrun.example/?device_token=t3&x=1");
  // The final redirect hides the type-3 window and leaves the main view alone.
  EXPECT_EQ(windowed.signIn().signInSurface(), 0);
  EXPECT_EQ(app.state, static_cast<uint32_t>(SIGNIN_COMPLETE));
  EXPECT_EQ(app.calls, (std::vector<std::string>{"setDeviceToken(t3)", "setCurrentScreen(6)"}));

  FakeViewMediatorNeighbours blocked;
  ViewMediatorUI failed(blocked, 0, nullptr);
  // After a type-3 load error, the final redirect is ignored, and the state stays at the restart
  // the error set.
  failed.signIn().vekType3ViewLoadError(2, "https://id.example/t3", 500);
  failed.signIn().handleVekType3LoadComplete("https://firstrun.example/?device_token=t3");
  EXPECT_EQ(blocked.state, static_cast<uint32_t>(START_SIGNIN_WORKFLOW));
}

}  // namespace
