#include "installer/ProductViewMediatorNeighbours.h"

#include <gtest/gtest.h>

#include <string>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/WorkflowManager.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "ui/SignInRedirect.h"
#include "ui/ViewMediatorSilent.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::TempRoot;

// A mediator over the product's neighbours reaches the context's own
// workflow manager, credentials, launch configuration and sign-in client.
class ProductViewMediatorNeighboursTest : public ::testing::Test {
 protected:
  void TearDown() override { ApplicationContext::destroyInstance(); }

  TempRoot root_;
  ApplicationContext& context_ = *ApplicationContext::getInstance();
  WorkflowManager& workflow_ = *context_.getWorkflowManager();
  ProductViewMediatorNeighbours neighbours_{context_};
  ViewMediatorSilent mediator_{neighbours_};
};

TEST_F(ProductViewMediatorNeighboursTest, PageMessagesReachTheWorkflowAndTheContext) {
  mediator_.receiveMessageFromView("retryClicked", "");
  EXPECT_EQ(workflow_.getCurrentUIAction(), UI_ACTION_RETRY);

  mediator_.receiveMessageFromView("proxyAlertLoginButtonClicked",
                                   R"({"userName":"me","password":"pw","rememberMe":"true"})");
  std::string user, password;
  bool remember = false;
  context_.getProxyCredentials(user, password, remember);
  EXPECT_EQ(user, "me");
  EXPECT_EQ(password, "pw");
  EXPECT_TRUE(remember);
  EXPECT_EQ(workflow_.getCurrentUIAction(), UI_ACTION_PROXY_CREDENTIALS);

  const std::string productionIdentity = context_.getUserProfile().identityBaseUrl;
  // The test app's screen is the parent's: its answer goes to the common
  // handler as the windowed mediator hands it there.
  mediator_.processMessageFromView("testAppContinueButtonClicked",
                                   R"({"signInClicked":"true","environment":"STG"})");
  EXPECT_TRUE(context_.isTestSignIn());
  EXPECT_EQ(context_.getProductInfo().GetEnvironment(), "STG");
  EXPECT_NE(context_.getUserProfile().identityBaseUrl, productionIdentity);
  EXPECT_EQ(workflow_.getState(), START_SIGNIN_WORKFLOW);
}

// The windowed mediator's routing reads the state and the context's flags.
TEST_F(ProductViewMediatorNeighboursTest, ReadsTheWorkflowStateAndTheContextFlags) {
  workflow_.setState(INSTALL_OQV);
  EXPECT_EQ(neighbours_.getState(), static_cast<uint32_t>(INSTALL_OQV));
  EXPECT_EQ(neighbours_.isAdministrator(), context_.isAdministrator());
  EXPECT_EQ(neighbours_.isTestWorkflow(), context_.isTestWorkflow());
  EXPECT_EQ(neighbours_.installSourceMode(), context_.getInstallSourceMode());
}

TEST_F(ProductViewMediatorNeighboursTest, BuildersRecordTheirScreenInTheWorkflow) {
  mediator_.showWelcomeScreen(false, true, false);
  EXPECT_EQ(workflow_.getCurrentScreen(), WELCOME_SCREEN);
  mediator_.showLaunchingProductScreen();
  EXPECT_EQ(workflow_.getCurrentScreen(), LAUNCH_SCREEN);
}

// Off the main thread, or without a display, the chooser counts as cancelled:
// the location stays and the path alert shows again.
TEST_F(ProductViewMediatorNeighboursTest, LocationChooserWithoutADisplayKeepsTheLocation) {
  testing_support::ScopedEnv noDisplay("DISPLAY", nullptr);
  workflow_.setInstallLocation("/Applications");
  ComponentLogCapture log;
  mediator_.processMessageFromView("locationChangeClicked", R"({"alertTitle":"t"})");
  EXPECT_EQ(workflow_.getInstallLocation(), "/Applications");
  EXPECT_EQ(workflow_.getCurrentUIAction(), UI_ACTION_BLOCKED);
  EXPECT_EQ(workflow_.getErrorText(), "PathError");
  EXPECT_EQ(log.levelOf("BrowseForInstallPath is not available in this build"), -1);
}

// The sign-in views watch for the very address the sign-in page is told to
// end at, whatever the environment.
TEST_F(ProductViewMediatorNeighboursTest, SignInViewsWatchTheAddressTheSignInPageEndsAt) {
  for (const char* environment : {"PROD", "STG"}) {
    SCOPED_TRACE(environment);
    neighbours_.initSignInEnvironment(environment);
    const std::string origin = neighbours_.signInRedirectOrigin();
    ASSERT_EQ(origin.rfind("https://", 0), 0u) << origin;
    EXPECT_NE(origin.back(), '/');
    std::string redirect;
    ASSERT_TRUE(
        SignInRedirect::QueryParameter(neighbours_.deviceAuthorizeUrl(), "redirect_uri", redirect));
    ASSERT_TRUE(StringUtils::GetURLDecodedString(redirect));
    EXPECT_EQ(redirect, origin + "/");
    const SignInRedirect end = SignInRedirect::Parse(origin + "/?code=c1", origin);
    EXPECT_EQ(end.kind, SignInRedirect::Kind::kCode);
    EXPECT_EQ(end.value, "c1");
  }
}

}  // namespace
