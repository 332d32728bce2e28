#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/workflow/WorkflowState.h"
#include "foundation/utils/NativeThread.h"
#include "installer/workflow/DesktopAppInstallThread.h"
#include "installer/workflow/DesktopAppInstallation.h"
#include "installer/workflow/DesktopAppLauncher.h"
#include "installer/workflow/InstallLibraryLoader.h"
#include "installer/workflow/ProductInstallThread.h"
#include "installer/workflow/ProductInstallation.h"
#include "installer/workflow/StartupChecks.h"
#include "installer/workflow/SurveyAndPiiNotice.h"
#include "installer/workflow/WelcomeAndSignIn.h"
#include "installer/workflow/WorkflowEnd.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"
#include "installer/workflow/WorkflowViewActions.h"
#include "messaging/InstallHelperInterface.h"
#include "messaging/ProductProgressRecord.h"

// Runs the installer's bootstrap workflow, a polled state machine, on its own
// thread. One lives in every process of a run, owned by the application
// context. Not copyable.
//
// The manager itself only steps the machine: it skips the other process's
// states, runs the page's pending action, and hands each state to the class
// whose job that state is (performState says which). The work lives in those
// classes: StartupChecks, WelcomeAndSignIn, SurveyAndPiiNotice,
// ProductInstallation (with ProductInstallThread), DesktopAppInstallation (with
// InstallLibraryLoader and DesktopAppInstallThread), WorkflowEnd and DesktopAppLauncher; what they
// all share is WorkflowSharedState, WorkflowFailure and WorkflowViewActions. A new state's work
// goes into the class of its job, or a new one, never here. The public operations below keep the
// names other parts of the installer call and forward to those classes.
//
// Threads: the step runs only on the workflow thread. The shared fields are
// also written by the main thread (page messages), the gateway's worker
// (blocks from the other process) and the install threads, under the lock of
// WorkflowSharedState.
class WorkflowManager {
 public:
  // Makes the neighbours of the manager it is given, which they may keep.
  using NeighboursFactory = std::function<std::unique_ptr<WorkflowNeighbours>(WorkflowManager&)>;

  // The product's neighbours (ProductWorkflowNeighbours).
  WorkflowManager();
  explicit WorkflowManager(std::unique_ptr<WorkflowNeighbours> neighbours);
  // The neighbours `makeNeighbours` makes for this manager.
  explicit WorkflowManager(const NeighboursFactory& makeNeighbours);
  // Joins the workflow threads.
  ~WorkflowManager();
  WorkflowManager(const WorkflowManager&) = delete;
  WorkflowManager& operator=(const WorkflowManager&) = delete;

  // The desktop app's executable (DesktopAppLauncher).
  static std::string desktopAppExecutable() { return DesktopAppLauncher::desktopAppExecutable(); }
  static std::string desktopServiceExecutable() {
    return DesktopAppLauncher::desktopServiceExecutable();
  }

  // Sets the first state (SHOW_WELCOME_SCREEN for the test workflow, else
  // ACQUIRE_LOCKS) and starts the workflow thread; true at once when it
  // already runs. False, logged, when the thread cannot be created.
  [[nodiscard]] bool StartWorkflow();
  // One step every 50 ms until the terminate flag is set.
  static void WorkflowThreadProc(void* manager);
  // One step of the machine.
  void PerformStateOperations();
  // Joins the workflow thread when one was started; answers the state
  // block's error code (the silent run's exit code).
  int waitForWorkflowThread();
  // Joins every thread this manager started. Called on the main thread once
  // the context's terminate flag is set, before the objects those threads
  // use are released.
  void joinThreads();

  // The install library (InstallLibraryLoader).
  bool downloadAndLoadKPM() { return loader_.downloadAndLoadKPM(); }
  // Tests stand in for the loaded library's calls.
  void setInstallLibraryCalls(const InstallLibraryLoader::Calls& calls) { loader_.setCalls(calls); }
  // The desktop app's install thread (DesktopAppInstallThread).
  bool StartInstallWorkflow() { return installThread_.StartInstallWorkflow(); }

  // The product's installation through the core library
  // (ProductInstallThread, ProductInstallation).
  bool StartProductInstallWorkflow() { return productInstallThread_.StartProductInstallWorkflow(); }
  void waitForProductInstallThread() { productInstallThread_.stopAndJoin(); }
  int updateProductProgressCallbackProc(const ProductProgressRecord& record) {
    return productInstallation_.onProductProgress(record);
  }
  void showProductInstallError(const ProductProgressRecord& record) {
    productInstallation_.showProductInstallError(record);
  }
  // The products installed alongside a hub app are done (ProductInstallation).
  void onAutoInstallsDone() { productInstallation_.onAutoInstallsDone(); }
  // The install helper client; workflow thread only.
  InstallHelperInterface& installHelper() { return installHelper_; }

  // Launches (DesktopAppLauncher).
  bool launchOQV(bool hideWindow, bool reinitSecondHelper) {
    return launcher_.launchOQV(hideWindow, reinitSecondHelper,
                               productInstallation_.productsReported());
  }
  bool recordProductLaunch() { return launcher_.recordProductLaunch(); }
  [[nodiscard]] bool preLaunchZadudovService() { return launcher_.preLaunchZadudovService(); }

  // The fields shared with the other process (WorkflowSharedState).
  uint32_t getState() { return shared_.getState(); }
  void setState(uint32_t state) { shared_.setState(state); }
  uint32_t getCurrentScreen() { return shared_.getCurrentScreen(); }
  void setCurrentScreen(uint32_t screen) { shared_.setCurrentScreen(screen); }
  uint32_t getCurrentUIAction() { return shared_.getCurrentUIAction(); }
  void setCurrentUIAction(int action) { shared_.setCurrentUIAction(action); }
  uint32_t getSubState() { return shared_.getSubState(); }
  void setSubState(uint32_t subState) { shared_.setSubState(subState); }
  uint32_t getErrorCode() { return shared_.getErrorCode(); }
  bool getErrorRetry() { return shared_.getErrorRetry(); }
  std::string getErrorText() { return shared_.getErrorText(); }
  std::string getDetailText() { return shared_.getDetailText(); }
  void setQuitConfirmed(bool confirmed) { shared_.setQuitConfirmed(confirmed); }
  void setCloseButtonOverride(bool override) { shared_.setCloseButtonOverride(override); }
  float getOqvProgress() { return shared_.getOqvProgress(); }
  void setProgress(uint32_t minutesLeftMin, uint32_t minutesLeftMax, int32_t overallProgress) {
    shared_.setProgress(minutesLeftMin, minutesLeftMax, overallProgress);
  }
  int32_t getOverallProgress() { return shared_.getOverallProgress(); }
  // Copies of the shared blocks, each taken whole under their lock.
  WorkflowStateBlock copyStateBlock() {
    return shared_.withBlock([](WorkflowStateBlock& block) { return block; });
  }
  WorkflowProgressBlock copyProgressBlock() { return shared_.getProgressBlock(); }
  void setInstallLocation(const std::string& location) { shared_.setInstallLocation(location); }
  std::string getInstallLocation() { return shared_.getInstallLocation(); }
  void syncStateToOtherProcess() { shared_.syncStateToOtherProcess(); }
  void syncProgressToOtherProcess() { shared_.syncProgressToOtherProcess(); }
  bool applyStateFromOtherProcess(const std::string& text) {
    return shared_.applyStateFromOtherProcess(text);
  }
  bool applyProgressFromOtherProcess(const std::string& text) {
    return shared_.applyProgressFromOtherProcess(text);
  }

  // The page's actions (WorkflowViewActions).
  bool runPendingUIAction() { return actions_.runPendingUIAction(); }
  void sendActionToAppsPanel(const std::string& action, bool withLocation) {
    actions_.sendActionToAppsPanel(action, withLocation);
  }
  static void getInstallLocationErrorStrings(const std::string& errorNumber, std::string& titleId,
                                             std::string& messageId) {
    WorkflowViewActions::InstallLocationErrorStrings(errorNumber, titleId, messageId);
  }
  void showPathError(const std::string& titleId, const std::string& messageId,
                     const std::string& installLocation, bool showIcon,
                     const std::string& errorParam) {
    actions_.showPathError(titleId, messageId, installLocation, showIcon, errorParam);
  }

  // The failure report (WorkflowFailure).
  void onInstallFailed(uint32_t errorCode, bool retry) {
    failure_.onInstallFailed(errorCode, retry);
  }
  void showError(const std::string& errorType, int buttonKind, const std::string& errorCode,
                 const std::string& errorParam, const std::string& errorTitle,
                 const std::string& moreInfoLink, bool appendParamsAtEnd) {
    failure_.showError(errorType, buttonKind, errorCode, errorParam, errorTitle, moreInfoLink,
                       appendParamsAtEnd);
  }
  void showCompatibilityError(const std::string& failureData, int retryFlag) {
    failure_.showCompatibilityError(failureData, retryFlag);
  }
  void setErrorText(const std::string& text) { failure_.setErrorText(text); }
  // Ends the run with `errorCode` when nothing can move it on any more (the
  // page is gone): no action pending, the detail text and FATAL_ERROR_STATE.
  void endWithError(uint32_t errorCode, const char* detail);

 private:
  void performState(uint32_t state, const WorkflowRunFacts& facts);
  // The unelevated parent in one of the child's states with the channel
  // down: the child is gone. The run then ends with error 1.
  bool elevatedChildLost(uint32_t state, const WorkflowRunFacts& facts);
  void endWithoutElevatedChild();

  // Made first and released last: every part below keeps it.
  std::unique_ptr<WorkflowNeighbours> neighbours_;
  WorkflowSharedState shared_;
  WorkflowFailure failure_;
  WorkflowViewActions actions_;
  // Loaded by the workflow thread, used by the install thread once loaded;
  // unloaded after that thread's object is gone.
  InstallLibraryLoader loader_;
  DesktopAppInstallThread installThread_;
  ProductInstallThread productInstallThread_;
  // The states' jobs. Workflow thread only.
  StartupChecks checks_;
  WelcomeAndSignIn welcome_;
  SurveyAndPiiNotice surveyAndPii_;
  DesktopAppInstallation desktopAppInstallation_;
  ProductInstallation productInstallation_;
  WorkflowEnd end_;
  // Workflow thread only.
  const std::map<int, std::string> stateNames_;
  const std::map<int, std::string> screenNames_;
  InstallHelperInterface installHelper_;
  DesktopAppLauncher launcher_;
  KIVOUtils::NativeThread workflowThread_{false};
};
