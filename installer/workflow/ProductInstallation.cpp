/*
 * Drives the run's product steps and the Apps panel's progress reports through the shared state.
 * showMainScreen and postOqvInstallParent choose the next state. installProduct enters
 * INSTALLING_PRODUCT before starting the install thread. onProductProgress acts on reports only
 * while that state holds: it moves to LAUNCH_PRODUCT_AND_OQV on success or user cancel, shows
 * errors through ProductInstallError, collects reported products and forwards monotonic progress.
 * Two mutexes guard the highest progress seen and the set of reported products.
 */
#include "installer/workflow/ProductInstallation.h"

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/ProductInstallError.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"
#include "installer/workflow/WorkflowViewActions.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";

// Record types from the panel. Any type other than 3, 4 or 5 is handled as progress.
constexpr int kProgress = 0;
constexpr int kInstalled = 3;
constexpr int kError = 4;
constexpr int kProductReported = 5;
constexpr int kCancelledByUser = 205;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Turns the panel's null strings into "" for logging and storing.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

ProductInstallation::ProductInstallation(WorkflowNeighbours& neighbours,
                                         WorkflowSharedState& shared, WorkflowFailure& failure,
                                         WorkflowViewActions& actions)
    : neighbours_(neighbours), shared_(shared), failure_(failure), actions_(actions) {}

void ProductInstallation::showMainScreen(const WorkflowRunFacts& facts) {
  neighbours_.sendCarouselLoadStart();
  neighbours_.showMainScreen();
  // In the parent, without administrator rights and without a gateway channel, the run fails with
  // OtherProcessInactive.
  if (!neighbours_.gatewayChannelUp() && !facts.administrator) {
    Log(kivo::ERROR, "%s", "Error Case: In parent process and otherProcessNotActive");
    return failure_.failWithDetail(1, false, "OtherProcessInactive");
  }
  // A test workflow skips straight to the PII screen with full progress.
  if (facts.testWorkflow) {
    shared_.setState(SHOWING_PII_SCREEN);
    return neighbours_.updateProductProgress(100);
  }
  // Failing to start the products data thread is only logged, and the run goes on.
  if (facts.hubApp && !facts.silent && !neighbours_.startProductsDataThread())
    Log(kivo::WARN, "%s", "failed to create a new GetProductsData thread.");
  neighbours_.fetchFeaturesData();
  neighbours_.sendInitData();
  shared_.setState(DOWNLOAD_OQV_APPLICATION_XML);
  shared_.syncStateToOtherProcess();
}

void ProductInstallation::postOqvInstallParent(const WorkflowRunFacts& facts) {
  // 4 is the only result treated as success. The step is skipped in uvr mode.
  if (!facts.uvrMode && neighbours_.reBlessHelperTool() != 4)
    Log(kivo::ERROR, "%s", "Failed to bless helper tool using REZ");
  // Silent and uvr runs report success and terminate here, without the product install.
  if (facts.silent || facts.uvrMode) {
    neighbours_.ingestEvent("", neighbours_.installTypeName(), "success", "install", "", {});
    neighbours_.writeStandardOutput("Installation successful.\n");
    return shared_.setState(TERMINATE_REZ);
  }
  if (!neighbours_.handshakeInstallHelper(facts.installHelper2PipeName))
    Log(kivo::ERROR, "%s", "Failed to handshake with second Install Helper");
  // All held locks are released before the install lock is taken again.
  neighbours_.releaseLocks(true);
  (void)neighbours_.acquireOqvInstallLock();
  std::string user, password;
  bool remember = false;
  neighbours_.getProxyCredentials(user, password, remember);
  neighbours_.setSignInProxyCredentials(user, password);
  neighbours_.storeDeviceToken();
  // With async install the run goes through INSTALL_PRODUCT, otherwise straight to launching.
  if (neighbours_.isAsyncInstallSupported()) {
    neighbours_.updateProductProgress(1);
    return shared_.setState(INSTALL_PRODUCT);
  }
  shared_.setState(LAUNCH_PRODUCT_AND_OQV);
}

// The state moves first: the panel may report the install's end before the
// thread start returns, and only a run in INSTALLING_PRODUCT takes it.
void ProductInstallation::installProduct() {
  shared_.setState(INSTALLING_PRODUCT);
  // If the thread cannot start, the run ends rather than waiting in INSTALLING_PRODUCT.
  if (!neighbours_.startProductInstallWorkflow()) shared_.setState(TERMINATE_REZ);
}

int ProductInstallation::onProductProgress(const ProductProgressRecord& record) {
  Log(kivo::TRACE,
      "WorkflowManager::updateProductProgressCallbackProc : Received progress : type : %d, error "
      "code : %d, progress : %f",
      record.type, record.errorCode, static_cast<double>(record.progress));
  // Reports outside INSTALLING_PRODUCT are dropped. The panel always receives 0.
  if (shared_.getState() != INSTALLING_PRODUCT) {
    Log(kivo::INFO, "%s",
        "WorkflowManager::updateProductProgressCallbackProc : Ignoring Apps progress message as we "
        "are not in Product Installing State!");
    return 0;
  }
  if (record.type == kInstalled) {
    shared_.setState(LAUNCH_PRODUCT_AND_OQV);
  } else if (record.type == kError && record.errorCode == kCancelledByUser) {
    actions_.sendActionToAppsPanel("cancel", false);
    shared_.setState(LAUNCH_PRODUCT_AND_OQV);
  } else if (record.type == kError) {
    Log(kivo::WARN,
        "WorkflowManager::updateProductProgressCallbackProc : Received ERROR : type : %d, error "
        "code : %d, suberror code : %s, progress : %f, errorParamXML : %s, isErrorResumable : %s, "
        "moreInfoLink : %s",
        record.type, record.errorCode, Text(record.subErrorCode),
        static_cast<double>(record.progress), Text(record.errorParamXml),
        record.resumable ? "true" : "false", Text(record.moreInfoLink));
    {
      // Resetting the highest progress lets progress after an error start low again without being
      // ignored.
      std::lock_guard<std::mutex> hold(progressLock_);
      productProgress_ = 0;
    }
    showProductInstallError(record);
  } else if (record.type == kProductReported) {
    std::lock_guard<std::mutex> hold(reportedLock_);
    // Kept in a set, so a product reported twice appears once.
    reportedProducts_.insert(Text(record.context));
  } else {
    std::lock_guard<std::mutex> hold(progressLock_);
    // Progress only moves forward. A value below the highest seen is logged and dropped.
    if (record.progress >= productProgress_) {
      productProgress_ = record.progress;
      // The panel's 0 to 100 becomes 7 to 100; 100 itself is left to the end.
      const int mapped = static_cast<int>(record.progress * 93 / 100 + 7);
      if (mapped <= 99) neighbours_.updateProductProgress(mapped);
    } else {
      Log(kivo::DEBUG,
          "Got incorrect progress value from apps panel. Ignoring. Current progress : %f, "
          "received progress : %f",
          static_cast<double>(productProgress_), static_cast<double>(record.progress));
    }
  }
  return 0;
}

void ProductInstallation::onAutoInstallsDone() {
  // The state check and the change are done in one withBlock callback, so they act on the same
  // block. The UI action is cleared along with the state change.
  const bool waiting = shared_.withBlock([](WorkflowStateBlock& b) {
    if (b.state != INSTALLING_PRODUCT) return false;
    b.state = LAUNCH_PRODUCT_AND_OQV;
    b.currentUIAction = UI_ACTION_NONE;
    return true;
  });
  // The UI action is logged only when the state actually moved.
  if (waiting)
    WorkflowSharedState::LogUIAction(UI_ACTION_NONE);
  else
    Log(kivo::INFO, "%s",
        "The products installed alongside are done; the run no longer waits for them");
}

// Picks the alert's parameter: the run's product name, or a value read from the report's XML.
std::string ProductInstallation::parameterFor(const ProductInstallError& error,
                                              const ProductProgressRecord& record) {
  switch (error.parameter) {
    case ProductInstallError::Parameter::kProductName:
      return neighbours_.runFacts().productName;
    case ProductInstallError::Parameter::kDriveName:
      return ProductInstallError::ParameterValue(record.errorParamXml, "driveName");
    case ProductInstallError::Parameter::kConflictingProcess:
      return ProductInstallError::ParameterValue(record.errorParamXml, "conflictingProcess");
    case ProductInstallError::Parameter::kNone:
      break;
  }
  return "";
}

void ProductInstallation::showProductInstallError(const ProductProgressRecord& record) {
  const ProductInstallError error = ProductInstallError::ForCode(record.errorCode);
  const std::string parameter = parameterFor(error, record);
  // Proxy errors show no table alert. With a stored user name the panel is told to retry;
  // otherwise the proxy alert is shown.
  if (error.kind == ProductInstallError::Kind::kProxyCredentials) {
    std::string user, password;
    bool remember = false;
    neighbours_.getProxyCredentials(user, password, remember);
    if (!user.empty()) return actions_.sendActionToAppsPanel("retry", false);
    return neighbours_.showProxyAlert();
  }
  if (error.kind == ProductInstallError::Kind::kPathAlert)
    return actions_.showPathError(error.title, error.type, shared_.getInstallLocation(), false,
                                  parameter);
  // A retry button is dropped when the report cannot be resumed. Continue and no-button are kept
  // as they are.
  const int button = error.button == 2 && !record.resumable ? 0 : error.button;
  // The code is shown with a C prefix (118 becomes "C118"). The more-info link is passed only for
  // alerts marked withLink.
  failure_.showError(error.type, button, "C" + std::to_string(record.errorCode), parameter,
                     error.title, error.withLink ? Text(record.moreInfoLink) : "",
                     error.appendParamsAtEnd);
}
