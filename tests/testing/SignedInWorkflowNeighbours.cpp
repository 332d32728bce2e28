#include "tests/testing/SignedInWorkflowNeighbours.h"

#include <glib.h>
#include <json/value.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/workflow/WorkflowState.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/RootPath.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/MessageGateway.h"

namespace testing_support {

namespace {

// The gateway's own time-out for the child to connect.
constexpr auto kChildConnectWait = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(20);

// The sign-in view's redirect with the device token, handled on the main
// thread as the real view's is: the user has signed in.
gboolean CompleteSignIn(gpointer data) {
  WorkflowManager& manager = *static_cast<WorkflowManager*>(data);
  if (manager.getState() == SHOWING_SIGNIN_SCREEN) {
    manager.setCurrentScreen(SPINNER_AFTER_RIVO_SCREEN);
    manager.setState(SIGNIN_COMPLETE);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

SignedInWorkflowNeighbours::SignedInWorkflowNeighbours(WorkflowManager& manager)
    : ProductWorkflowNeighbours(manager), manager_(manager) {}

std::string SignedInWorkflowNeighbours::RecordPath() {
  return KIVOUtils::RootPath::Map("/tmp/signed-in-installer.jsonl");
}

void SignedInWorkflowNeighbours::record(const char* step) {
  ApplicationContext& context = *ApplicationContext::getInstance();
  Json::Value line;
  line["step"] = step;
  line["pid"] = static_cast<Json::Int64>(getpid());
  line["elevatedChild"] = context.isElevatedChild();
  line["sessionId"] = context.getSessionId();
  line["installHelperPipeName"] = context.getInstallHelperPipeName();
  line["installHelper2PipeName"] = context.getInstallHelper2PipeName();
  std::string user, password;
  bool remember = false;
  context.getProxyCredentials(user, password, remember);
  line["proxyUser"] = user;
  line["proxyPassword"] = password;
  // One write per line: both processes append to the file.
  const std::string text = KIVOUtils::JsonUtils::WriteCompact(line) + "\n";
  std::ofstream(RecordPath(), std::ios::app)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

void SignedInWorkflowNeighbours::startNetworkCheck() {}

// Behind the proxy: 2 (credentials needed) until the user gave some, then 0.
// Answers once the elevated child is connected (or the gateway gave up on
// it: its channel ended, or the first wait ran out, and later checks do not
// wait again), so that the credentials the page gives have a channel to cross.
// Under the test switch "gswb8" the welcome screen starts the child, after
// this check: there is none to wait for.
int SignedInWorkflowNeighbours::waitForNetworkCheck() {
  const auto deadline = std::chrono::steady_clock::now() + kChildConnectWait;
  ApplicationContext& context = *ApplicationContext::getInstance();
  const MessageGateway& gateway = *context.getMessageGateway();
  if (!context.isElevatedChild() && context.getProductInfo().IsTestSwitchOn("gswb8", true))
    childWaitOver_ = true;
  while (!childWaitOver_ && !gatewayChannelUp() && !gateway.hasChannelEnded() && !isTerminating() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kPoll);
  childWaitOver_ = true;
  std::string user, password;
  bool remember = false;
  getProxyCredentials(user, password, remember);
  if (user.empty()) return 2;
  record("networkCheck");
  return 0;
}

// The main loop ends before the manager goes, so the redirect never finds it gone.
void SignedInWorkflowNeighbours::startSignInView() { g_idle_add(&CompleteSignIn, &manager_); }

// Never filled: the survey is shown.
int SignedInWorkflowNeighbours::fetchSurvey() { return 0; }

void SignedInWorkflowNeighbours::submitSurvey() {}

void SignedInWorkflowNeighbours::sendSurveyLoadBeacon() {}

bool SignedInWorkflowNeighbours::downloadApplicationsXml(std::string& path) {
  record("applicationsDownload");
  return ProductWorkflowNeighbours::downloadApplicationsXml(path);
}

}  // namespace testing_support
