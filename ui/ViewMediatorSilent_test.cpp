#include "ui/ViewMediatorSilent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"

namespace {

using testing_support::FakeViewMediatorNeighbours;
using Strings = std::vector<std::string>;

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

TEST(ViewMediatorSilent, HandlesPageMessagesWithTheCommonHandler) {
  FakeViewMediatorNeighbours app;
  ViewMediatorSilent mediator(app);
  mediator.receiveMessageFromView("retryClicked", "");
  EXPECT_EQ(app.uiAction, static_cast<int>(UI_ACTION_RETRY));
  mediator.receiveMessageFromView("testAppContinueButtonClicked", R"({"signInClicked":"no"})");
  EXPECT_EQ(app.state, static_cast<uint32_t>(SHOW_MAIN_SCREEN));
  mediator.receiveMessageFromView("proxyAlertLoginButtonClicked",
                                  R"({"userName":"u","password":"p"})");
  EXPECT_EQ(app.uiAction, static_cast<int>(UI_ACTION_PROXY_CREDENTIALS));
  EXPECT_EQ(app.proxyUser, "u");
  // Nothing goes back to the page or the other process.
  EXPECT_TRUE(app.calls.empty());
}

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
