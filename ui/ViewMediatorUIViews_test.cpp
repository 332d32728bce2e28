// The windowed mediator with its real views in a window, on a virtual
// display: the page's bridge and the sign-in view against a local server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "app/workflow/WorkflowState.h"
#include "testing/FreePort.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "ui/AppController.h"
#include "ui/HtmlView.h"
#include "ui/MainThread.h"
#include "ui/ViewMediatorUI.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"
#include "ui/testing/WebViewTestSupport.h"

namespace {

using testing_support::FakeViewMediatorNeighbours;
using testing_support::FreePort;
using testing_support::RecordedAnalytics;
using testing_support::RunUntil;
using testing_support::TempRoot;

// Runs `task` on the main context, as the windowed run's own calls come.
void OnMainContext(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* call = static_cast<std::function<void()>*>(data);
        (*call)();
        delete call;
        return G_SOURCE_REMOVE;
      },
      held);
}

class ViewMediatorUIViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::SharedDisplay().ok())
      SKIP_OUTSIDE_CI() << testing_support::SharedDisplay().why();
    controller_ = std::make_unique<AppController>([] {}, [] {});
    mediator_ = std::make_unique<ViewMediatorUI>(app_, 0, nullptr);
    mediator_->attachPage(mainThread_, [this](const std::string& name, const std::string& data) {
      if (HtmlView* view = mediator_->mainView()) view->sendMessageToView(name, data);
    });
  }
  void TearDown() override {
    if (!mediator_) return;
    mediator_->detachPage();
    mediator_->destroyHtmlViews();
    mediator_.reset();
    controller_.reset();
  }

  TempRoot root_;
  RecordedAnalytics analytics_;
  FakeViewMediatorNeighbours app_;
  MainThread mainThread_;
  std::unique_ptr<AppController> controller_;
  std::unique_ptr<ViewMediatorUI> mediator_;
};

TEST_F(ViewMediatorUIViewsTest, ThePagesDocumentReadyStartsTheWorkflowWithInitialize) {
  const std::string page = root_.Under("main.html");
  testing_support::WriteFile(
      page,
      "<html><body><script>var got = [];"
      "function messageFromNative(name, data) { got.push(name);"
      "  if (name === 'initialize') JSObject.messageFromHtml('logMessage', 'initialized'); }"
      "JSObject.messageFromHtml('documentReady', '');</script></body></html>");
  ASSERT_TRUE(mediator_->createHtmlViews(*controller_, "file://" + page));
  ASSERT_TRUE(RunUntil([&] { return mediator_->documentReadySeen() && !app_.calls.empty(); }));
  EXPECT_EQ(app_.calls.front(), "startWorkflow()");
  EXPECT_FALSE(mediator_->runFailed());
  EXPECT_EQ(mediator_->signIn().signInSurface(), 0);
}

// The identity service's page ends by redirecting to the first-run origin,
// which does not load: the failure carries the sign-in's result.
TEST_F(ViewMediatorUIViewsTest, ASignInThatEndsInAFailedRedirectCompletes) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(FreePort());
  httplib::Server identity;
  identity.Get("/signin", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<html><body>Sign in<script>setTimeout(function() {"
        "location.href = '" +
            origin +
            "/?device_token=dt-42&x=1'; }, 200);"
            "</script></body></html>",
        "text/html");
  });
  const int port = identity.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { identity.listen_after_bind(); });
  app_.answers.redirectOrigin = origin;
  app_.answers.authorizeUrl = "http://127.0.0.1:" + std::to_string(port) + "/signin";
  ASSERT_TRUE(mediator_->createHtmlViews(*controller_, ""));
  OnMainContext([this] { mediator_->showSignIn(); });
  const bool done = RunUntil([&] { return app_.state == SIGNIN_COMPLETE; });
  identity.stop();
  serving.join();
  ASSERT_TRUE(done);
  // The sign-in page was shown in the window before it redirected.
  EXPECT_EQ(mediator_->signIn().signInSurface(), 0);
  EXPECT_NE(std::find(app_.calls.begin(), app_.calls.end(), "setCurrentScreen(4)"),
            app_.calls.end());
  EXPECT_NE(std::find(app_.calls.begin(), app_.calls.end(), "setDeviceToken(dt-42)"),
            app_.calls.end());
}

// A sign-in page whose host name does not resolve (a domain reserved never
// to) ends the sign-in as any load failure but an unreachable host does.
TEST_F(ViewMediatorUIViewsTest, ASignInPageWhoseNameDoesNotResolveFailsAsNoConnection) {
  app_.answers.authorizeUrl = "http://sign-in.invalid/signin";
  ASSERT_TRUE(mediator_->createHtmlViews(*controller_, ""));
  OnMainContext([this] { mediator_->showSignIn(); });
  const auto failed = [&] {
    return std::find_if(app_.calls.begin(), app_.calls.end(), [](const std::string& call) {
             return call.rfind("onInstallFailed(", 0) == 0;
           }) != app_.calls.end();
  };
  ASSERT_TRUE(RunUntil(failed)) << "waited for the sign-in page's failure";
  EXPECT_NE(std::find(app_.calls.begin(), app_.calls.end(), "onInstallFailed(206|true)"),
            app_.calls.end());
  EXPECT_EQ(app_.state, static_cast<uint32_t>(START_SIGNIN_WORKFLOW));
}

}  // namespace
