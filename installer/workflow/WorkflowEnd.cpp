/*
 * Ends a run through one of two launch steps, then the terminate step. Each launch step shows the
 * launching screen, releases the locks, launches, waits, starts the clean-up copy and sets
 * TERMINATE_REZ, so a launch always leads to terminate.
 */
#include "installer/workflow/WorkflowEnd.h"

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr char kBootStrap[] = "Boot Strap";
constexpr int32_t kSourceESD = 1;

}  // namespace

WorkflowEnd::WorkflowEnd(WorkflowNeighbours& neighbours, WorkflowSharedState& shared)
    : neighbours_(neighbours), shared_(shared) {}

void WorkflowEnd::launchProductAndOqv(const WorkflowRunFacts& facts) {
  neighbours_.ingestEvent("", neighbours_.installTypeName(), "success", "install", "", {});
  neighbours_.showLaunchingProductScreen();
  neighbours_.releaseLocks(false);
  // A hub app launches only the desktop app, and first the experience process when installSource
  // is kSourceESD. Any other product launches itself and then the desktop app.
  if (facts.hubApp) {
    if (facts.installSource == kSourceESD) {
      neighbours_.launchExperienceProcess();
      neighbours_.pause(5000);
    }
    neighbours_.launchDesktopApp(false, true);
    neighbours_.pause(1000);
    neighbours_.hideDockIcon();
    neighbours_.pause(500);
  } else {
    neighbours_.launchProduct();
    neighbours_.launchDesktopApp(true, true);
    if (facts.siblingProduct) neighbours_.refreshDeployment();
    // The wait is twice as long when sapCode is "ZOLM".
    neighbours_.pause(facts.sapCode == "ZOLM" ? 20000 : 10000);
  }
  neighbours_.loadOQVLaunchAgent();
  neighbours_.startCleanupCopy();
  shared_.setState(TERMINATE_REZ);
}

void WorkflowEnd::launchAlreadyInstalledProduct(const std::string& path) {
  neighbours_.showLaunchingProductScreen();
  neighbours_.releaseLocks(false);
  neighbours_.launchAppViaOpen(path);
  neighbours_.zirEvent("rez-appstore-product-launch");
  neighbours_.ingestEvent("rez-appstore-product-launch", kBootStrap, "click", "launch", "app-store",
                          {});
  neighbours_.pause(10000);
  neighbours_.startCleanupCopy();
  shared_.setState(TERMINATE_REZ);
}

void WorkflowEnd::terminate() {
  neighbours_.setTerminate();
  neighbours_.hideWindow();
  // The core workflow is finalised, and its answer logged, only when the shared state says it was
  // started; otherwise nothing is logged.
  if (shared_.getCoreWorkflowStarted())
    LogComponent(kivo::INFO, kComponent, "", "End QVIM workflow returned: %d",
                 neighbours_.finalizeCore());
  neighbours_.releaseLocks(false);
  neighbours_.quitView();
}
