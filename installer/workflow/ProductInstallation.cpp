#include "installer/workflow/ProductInstallation.h"

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

}  // namespace

ProductInstallation::ProductInstallation(WorkflowNeighbours& neighbours,
                                         WorkflowSharedState& shared, WorkflowFailure& failure)
    : neighbours_(neighbours), shared_(shared), failure_(failure) {}

void ProductInstallation::showMainScreen(const WorkflowRunFacts& facts) {
  neighbours_.sendCarouselLoadStart();
  neighbours_.showMainScreen();
  if (!neighbours_.gatewayChannelUp() && !facts.administrator) {
    Log(kivo::ERROR, "%s", "Error Case: In parent process and otherProcessNotActive");
    return failure_.failWithDetail(1, false, "OtherProcessInactive");
  }
  if (facts.testWorkflow) {
    shared_.setState(SHOWING_PII_SCREEN);
    return neighbours_.updateProductProgress(100);
  }
  if (facts.hubApp && !facts.silent && !neighbours_.startProductsDataThread())
    Log(kivo::WARN, "%s", "failed to create a new GetProductsData thread.");
  neighbours_.fetchFeaturesData();
  neighbours_.sendInitData();
  shared_.setState(DOWNLOAD_OQV_APPLICATION_XML);
  shared_.syncStateToOtherProcess();
}

void ProductInstallation::postOqvInstallParent(const WorkflowRunFacts& facts) {
  if (!facts.uvrMode && neighbours_.reBlessHelperTool() != 4)
    Log(kivo::ERROR, "%s", "Failed to bless helper tool using REZ");
  if (facts.silent || facts.uvrMode) {
    neighbours_.ingestEvent("", neighbours_.installTypeName(), "success", "install", "", {});
    neighbours_.writeStandardOutput("Installation successful.\n");
    return shared_.setState(TERMINATE_REZ);
  }
  if (!neighbours_.handshakeInstallHelper(facts.installHelper2PipeName))
    Log(kivo::ERROR, "%s", "Failed to handshake with second Install Helper");
  neighbours_.releaseLocks(true);
  (void)neighbours_.acquireOqvInstallLock();
  std::string user, password;
  bool remember = false;
  neighbours_.getProxyCredentials(user, password, remember);
  neighbours_.setSignInProxyCredentials(user, password);
  neighbours_.storeDeviceToken();
  if (neighbours_.isAsyncInstallSupported()) {
    neighbours_.updateProductProgress(1);
    return shared_.setState(INSTALL_PRODUCT);
  }
  shared_.setState(LAUNCH_PRODUCT_AND_OQV);
}

void ProductInstallation::installProduct() {
  shared_.setState(neighbours_.startProductInstallWorkflow() ? INSTALLING_PRODUCT : TERMINATE_REZ);
}
