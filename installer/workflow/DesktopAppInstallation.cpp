/*
 * Carries the administrator process through the desktop app's install states. Each method does one
 * state's step through the neighbours, writes the next state into the shared state, and syncs it
 * to the other process. The order is DOWNLOAD_OQV_APPLICATION_XML, DOWNLOAD_AND_LOAD_KPM and
 * INSTALL_OQV, then POST_OQV_INSTALL_ADMIN once the install thread has moved there. Progress rises
 * to 2, then 5, then 100 along the way. A local package copy skips the description download and
 * weighs its further products instead.
 */
#include "installer/workflow/DesktopAppInstallation.h"

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr int32_t kSourceESD = 1;
constexpr int32_t kSourceOEMESD = 5;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Sources 1 and 5 both install from a local package copy. Both skip the download here and install
// their further products after the desktop app.
bool LocalPackageSource(const WorkflowRunFacts& facts) {
  return facts.installSource == kSourceESD || facts.installSource == kSourceOEMESD;
}

}  // namespace

DesktopAppInstallation::DesktopAppInstallation(WorkflowNeighbours& neighbours,
                                               WorkflowSharedState& shared,
                                               WorkflowFailure& failure)
    : neighbours_(neighbours), shared_(shared), failure_(failure) {}

bool DesktopAppInstallation::acquireInstallLock() {
  return failure_.reportCheck(neighbours_.acquireInstallLock());
}

void DesktopAppInstallation::downloadApplicationsXml(const WorkflowRunFacts& facts) {
  if (LocalPackageSource(facts)) {
    const int furtherProducts = neighbours_.parseProductsXml();
    // Each further product takes 10 from the desktop app's weight, so 3 further products leave 70.
    neighbours_.updateOQVInstallWeightage("", 100 - 10 * furtherProducts);
  } else {
    if (!neighbours_.downloadApplicationsXml(applicationsXmlPath_)) {
      Log(kivo::ERROR, "Failed in  downloading application xml at path %s",
          applicationsXmlPath_.c_str());
      // A failed download leaves the state as it was, and nothing is synced.
      return;
    }
    Log(kivo::INFO, "Successfully downloaded application xml at path %s",
        applicationsXmlPath_.c_str());
    shared_.setOqvProgress(2);
    std::string desktopAppVersion, packageSize;
    if (!neighbours_.parseApplicationsXml(applicationsXmlPath_, desktopAppVersion, packageSize)) {
      Log(kivo::ERROR, "%s", "Failed in reading applicationInfo xml");
      // On a parse failure the state still moves to DOWNLOAD_AND_LOAD_KPM before the failure, code
      // 48, is reported.
      shared_.setState(DOWNLOAD_AND_LOAD_KPM);
      return failure_.onInstallFailed(48, false);
    }
    neighbours_.sendValueToOtherProcess(desktopAppVersion);
    neighbours_.updateOQVInstallWeightage(packageSize, 0);
  }
  shared_.setState(DOWNLOAD_AND_LOAD_KPM);
  shared_.syncStateToOtherProcess();
}

void DesktopAppInstallation::downloadAndLoadKpm() {
  if (!neighbours_.downloadAndLoadKPM()) {
    Log(kivo::ERROR, "%s", "Failed in download or load KPM ");
    // A failure leaves the state at DOWNLOAD_AND_LOAD_KPM, with nothing synced.
    return;
  }
  shared_.setOqvProgress(5);
  shared_.setState(INSTALL_OQV);
  shared_.syncStateToOtherProcess();
}

// The state moves first: the install thread may end, and set the state it
// ends in, before the thread start returns.
void DesktopAppInstallation::installOqv() {
  shared_.setState(INSTALLING_OQV);
  if (!neighbours_.startInstallWorkflow()) shared_.setState(TERMINATE_REZ);
  shared_.syncStateToOtherProcess();
}

void DesktopAppInstallation::postOqvInstallAdmin(const WorkflowRunFacts& facts) {
  // A helper that fails to launch is only logged, and the state moves on either way. The second
  // helper is skipped for silent and uvrMode runs.
  if (neighbours_.isAsyncInstallSupported() &&
      !neighbours_.launchInstallHelper(facts.installHelperPipeName))
    Log(kivo::ERROR, "%s", "Failed to launch Install Helper");
  if (!facts.silent && !facts.uvrMode &&
      !neighbours_.launchInstallHelper(facts.installHelper2PipeName))
    Log(kivo::ERROR, "%s", "Failed to launch second Install Helper");
  shared_.setOqvProgress(100);
  if (LocalPackageSource(facts)) neighbours_.installAsyncProducts();
  shared_.setState(POST_OQV_INSTALL_PARENT);
  shared_.syncStateToOtherProcess();
  // After the sync: the parent goes on, the child ends.
  if (facts.elevatedChild) shared_.setState(TERMINATE_REZ);
}
