/*
 * Tests ViewMediatorSilent against FakeViewMediatorNeighbours, which records each neighbour call
 * as a text line in `calls` and keeps fields such as uiAction, proxyUser, state and opened. The
 * tests check four things. Program-to-page messages are relayed to the other process. Page
 * messages go through the common handler. Messages that belong to the parent are refused with
 * exactly one log line and no other effect. The base's window operations change nothing.
 */
#include "ui/ViewMediatorSilent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"

namespace {

using testing_support::FakeViewMediatorNeighbours;
using Strings = std::vector<std::string>;

// The fake writes each relay as name|data|fromView. The base helpers build their messages before
// relaying them: updateProductProgress(40) sends the progress as a quoted "40", and
// showLaunchingProductScreen records setCurrentScreen(14) before its relay.
TEST(ViewMediatorSilent, RelaysEveryMessageTowardsTheOtherProcesssPage) {
  FakeViewMediatorNeighbours app;
  ViewMediatorSilent mediator(app);
  mediator.sendMessageToView("showQuittingScreen", "");
  mediator.updateProductProgress(40);
  mediator.showLaunchingProductScreen();
  const Strings expected = {
      "relayToOtherProcess(showQuittingScreen||false)",
      R"(relayToOtherProcess(updateProductProgress|{"progress":"40"}|false))",
      "setCurrentScreen(14)",
      "relayToOtherProcess(showLaunchingProductScreen||false)",
  };
  EXPECT_EQ(app.calls, expected);
}

// Each answer is checked through the UI action it leaves on the fake. The proxy login also parses
// userName out of its JSON into the fake's proxyUser.
TEST(ViewMediatorSilent, HandlesPageMessagesWithTheCommonHandler) {
  FakeViewMediatorNeighbours app;
  ViewMediatorSilent mediator(app);
  mediator.receiveMessageFromView("retryClicked", "");
  EXPECT_EQ(app.uiAction, static_cast<int>(UI_ACTION_RETRY));
  mediator.receiveMessageFromView("quitConfirmationNoClicked", "stay");
  EXPECT_EQ(app.uiAction, static_cast<int>(UI_ACTION_QUIT_DECLINED));
  mediator.receiveMessageFromView("proxyAlertLoginButtonClicked",
                                  R"({"userName":"u","password":"p"})");
  EXPECT_EQ(app.uiAction, static_cast<int>(UI_ACTION_PROXY_CREDENTIALS));
  EXPECT_EQ(app.proxyUser, "u");
  // Nothing goes back to the page or the other process.
  EXPECT_TRUE(app.calls.empty());
}

// In the elevated child the page messages come from whoever holds the
// parent's end of the channel: those that belong to the parent would open
// that process's choice of file or address as root, or run its screens.
TEST(ViewMediatorSilent, RefusesThePageMessagesThatBelongToTheParent) {
  struct Case {
    const char* name;
    const char* data;
  };
  // Each case is a parent-owned message whose data would otherwise open something, move the
  // workflow or set an action.
  const Case cases[] = {
      {"openFileURL", "/Users/someone/.ssh/id_rsa"},
      {"openurl", "https://example.test/a"},
      {"openUrlInBrowser", R"({"url":"https://example.test/b"})"},
      {"searchMirelInBrowser", R"({"url":"https://example.test/c","searchQuery":"q"})"},
      {"learnMoreClicked", R"({"url":"https://example.test/d"})"},
      {"locationChangeClicked", R"({"alertTitle":"t","alertText":"x"})"},
      {"piiContinueButtonClicked", ""},
      {"welcomeContinueButtonClick", ""},
      {"testAppContinueButtonClicked", R"({"signInClicked":"true","environment":"stage"})"},
      {"surveyContinueButtonClicked", R"({"skill":"beginner"})"},
      {"sendSMS", R"({"phoneNumber":"1","mobileApp":"a"})"},
      {"documentReady", ""},
  };
  // Each case gets a fresh log capture, fake and mediator, so one refusal cannot show up in the
  // next case's checks. The state is preset so that any workflow change would be visible, and -1
  // is the fake's untouched UI action.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ComponentLogCapture log;
    FakeViewMediatorNeighbours app;
    app.state = SHOWING_WELCOME_SCREEN;
    ViewMediatorSilent mediator(app);
    mediator.receiveMessageFromView(c.name, c.data);
    EXPECT_EQ(app.opened, Strings{});
    EXPECT_EQ(app.calls, Strings{});
    EXPECT_EQ(app.state, static_cast<uint32_t>(SHOWING_WELCOME_SCREEN));
    EXPECT_EQ(app.uiAction, -1);
    // The capture must hold exactly this one line: the refusal text with the message name filled
    // in.
    const std::string refusal = std::string("50 ViewMediatorSilent Refusing page message ") +
                                c.name + ": it belongs to the process that shows the page.";
    EXPECT_EQ(log.texts(), Strings{refusal});
  }
}

// Calls go through a ViewMediatorBase reference, so these are the base's versions as the silent
// mediator inherits them. Any key, even an empty one, localizes to "". Proxy credentials set here
// do not reach the fake's proxyUser.
TEST(ViewMediatorSilent, WindowOperationsDoNothing) {
  FakeViewMediatorNeighbours app;
  ViewMediatorSilent mediator(app);
  ViewMediatorBase& base = mediator;
  EXPECT_EQ(base.getLocalizedString("Continue"), "");
  EXPECT_EQ(base.getLocalizedString(""), "");
  base.quit();
  base.showSignIn();
  base.showWindow("Installer");
  base.hideWindow();
  base.setProxyCredentials("user", "secret");
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(app.proxyUser, "");
  EXPECT_EQ(app.uiAction, -1);
}

}  // namespace
