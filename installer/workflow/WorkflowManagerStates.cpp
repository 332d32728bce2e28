// The states of WorkflowManager: what each performs and where it goes.
// A step that shows a screen enters its waiting state first: the page
// answers on the main thread, possibly before the step has returned.
#include <map>
#include <string>

#include "app/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowManager.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr char kBootStrap[] = "Boot Strap";
// Only this source value makes a hub-app launch start the experience process and pause 5000 before
// starting the desktop app.
constexpr int32_t kSourceESD = 1;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

}  // namespace

// The launch, the launch of an already installed product, and termination are performed by this
// class's own methods below. States that are not listed do nothing.
void WorkflowManager::performState(uint32_t state, const WorkflowRunFacts& facts) {
  switch (state) {
    case ACQUIRE_LOCKS:
      return checks_.acquireLocks();
    case CHECK_GENERAL_SYSTEM_REQUIREMENTS:
      return checks_.checkGeneralSystemRequirements();
    case CHECK_FOR_PROXY:
      return checks_.checkForProxy(facts);
    case CHECK_FOR_NETWORK:
      return checks_.checkForNetwork(facts);
    case CHECK_PRODUCT_SYSTEM_REQUIREMENTS:
      return checks_.checkProductSystemRequirements(facts);
    case SHOW_WELCOME_SCREEN:
      return welcome_.showWelcomeScreen(facts);
    case START_SIGNIN_WORKFLOW:
      return welcome_.startSignIn();
    case SIGNIN_COMPLETE:
      return welcome_.signInComplete(facts);
    case SHOW_SURVEY_SCREEN:
      return surveyAndPii_.showSurveyScreen(facts);
    case SURVEY_SCREEN_SHOWN:
      return surveyAndPii_.surveyScreenShown();
    case SHOW_PII_SCREEN:
      return surveyAndPii_.showPiiScreen(facts, welcome_.piiNotice());
    case PII_SCREEN_SHOWN:
      return surveyAndPii_.piiScreenShown(welcome_.piiNotice());
    case SHOW_MAIN_SCREEN:
      return productInstallation_.showMainScreen(facts);
    case DOWNLOAD_OQV_APPLICATION_XML:
      return desktopAppInstallation_.downloadApplicationsXml(facts);
    case DOWNLOAD_AND_LOAD_KPM:
      return desktopAppInstallation_.downloadAndLoadKpm();
    case INSTALL_OQV:
      return desktopAppInstallation_.installOqv();
    case POST_OQV_INSTALL_ADMIN:
      return desktopAppInstallation_.postOqvInstallAdmin(facts);
    case POST_OQV_INSTALL_PARENT:
      return productInstallation_.postOqvInstallParent(facts);
    case INSTALL_PRODUCT:
      return productInstallation_.installProduct();
    case LAUNCH_PRODUCT_AND_OQV:
      return launchProductAndOqvState(facts);
    case LAUNCH_ALREADY_INSTALLED_PRODUCT:
      return launchAlreadyInstalledState();
    case FATAL_ERROR_STATE:
    case TERMINATE_REZ:
      return terminateState();
    default:
      return;
  }
}

void WorkflowManager::launchProductAndOqvState(const WorkflowRunFacts& facts) {
  // Success is reported, the launching screen shown and the locks released before anything is
  // launched.
  neighbours_->ingestEvent("", neighbours_->installTypeName(), "success", "install", "", {});
  neighbours_->showLaunchingProductScreen();
  neighbours_->releaseLocks(false);
  // A hub app starts only the desktop app, with (false, true), and hides the dock icon between
  // pauses. Any other product is launched first, followed by the desktop app with (true, true).
  if (facts.hubApp) {
    if (facts.installSource == kSourceESD) {
      neighbours_->launchExperienceProcess();
      neighbours_->pause(5000);
    }
    neighbours_->launchDesktopApp(false, true);
    neighbours_->pause(1000);
    neighbours_->hideDockIcon();
    neighbours_->pause(500);
  } else {
    neighbours_->launchProduct();
    neighbours_->launchDesktopApp(true, true);
    if (facts.siblingProduct) neighbours_->refreshDeployment();
    // The pause is 20000 for sap code ZOLM and 10000 for every other product.
    neighbours_->pause(facts.sapCode == "ZOLM" ? 20000 : 10000);
  }
  neighbours_->loadOQVLaunchAgent();
  neighbours_->startCleanupCopy();
  // The next step performs TERMINATE_REZ, which runs terminateState.
  setState(TERMINATE_REZ);
}

void WorkflowManager::launchAlreadyInstalledState() {
  neighbours_->showLaunchingProductScreen();
  neighbours_->releaseLocks(false);
  // This launches the copy whose path the startup checks recorded.
  neighbours_->launchAppViaOpen(checks_.appStoreCopyPath());
  neighbours_->zirEvent("rez-appstore-product-launch");
  neighbours_->ingestEvent("rez-appstore-product-launch", kBootStrap, "click", "launch",
                           "app-store", {});
  // There is one pause of 10000 between the launch and the cleanup copy.
  neighbours_->pause(10000);
  neighbours_->startCleanupCopy();
  setState(TERMINATE_REZ);
}

void WorkflowManager::terminateState() {
  // Setting the flag first lets WorkflowThreadProc leave its loop once this step returns.
  neighbours_->setTerminate();
  neighbours_->hideWindow();
  // finalizeCore is called only when the core workflow was started, and its result is only logged.
  if (shared_.getCoreWorkflowStarted())
    Log(kivo::INFO, "End QVIM workflow returned: %d", neighbours_->finalizeCore());
  neighbours_->releaseLocks(false);
  // quitView comes last; the tests check that it is the final recorded call.
  neighbours_->quitView();
}
