#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/utils/NativeLibrary.h"
#include "messaging/AppletMessageManager.h"
#include "messaging/AppsPanelInterface.h"
#include "messaging/AppsPanelUserAction.h"
#include "messaging/ProductProgressRecord.h"
#include "messaging/QVIMMessageManagerNeighbours.h"

// The installer's host of the suite's core library ("Core") and its applets:
// loads the library, runs the start sequence of the product install (the
// provisioning applet, the licence record, the products data, the install's
// facts, the Apps panel), answers what the library and its applets ask of
// the installer, relays progress to the workflow and finalizes the library
// at the end. One lives in the application context.
//
// Threads and order (the whole contract):
// - startWorkflow runs once, on the product-install thread. finalizeCore runs
//   on the workflow thread, at most once, and only after startWorkflow
//   returned or was asked to stop: requestStop (any thread) ends the start
//   sequence at its next step, its ten-second waits included; finalizeCore
//   calls it and then waits for the sequence to return.
// - coreMessageCallback may come on any thread the core library chooses,
//   its own included, and calls may overlap each other and the start
//   sequence. They read the products and features documents through the
//   neighbours, which keep them under a lock of their own.
//   From the moment finalizeCore begins, a callback is answered "" (logged)
//   without being handled, and finalizeCore waits for those under way to
//   return before it unloads the library.
// - onUIAction, reportProgress and relayPanelProgress may come on any thread.
class QVIMMessageManager : public VaskSDK::AppletMessageManager {
 public:
  // The record the start sequence refers to for a missing product.
  static constexpr int32_t kProductUnavailable = 302;

  // With no neighbours the host cannot start a workflow (startWorkflow is 1).
  QVIMMessageManager();
  explicit QVIMMessageManager(std::unique_ptr<QVIMMessageManagerNeighbours> neighbours);
  ~QVIMMessageManager() override;

  void setNeighbours(std::unique_ptr<QVIMMessageManagerNeighbours> neighbours);

  // The start sequence: 1 when the core library cannot be loaded or
  // initialised (nothing else is sent), else 0.
  int startWorkflow();
  // Loads the maker's core library beside the installer ("../Core/Core.dylib"),
  // else in the shared desktop-common folder, and initialises it. False,
  // logged, when it is missing, not the maker's, lacks an export, or its
  // initialize does not answer 1 (or throws).
  bool loadCoreLibrary();
  std::string sendMessage(VaskSDK::MessageObject& message) override;
  bool processMessage(const VaskSDK::MessageStruct* record,
                      VaskSDK::AppletMessageOutput& output) override;
  // The host message callback the core library calls.
  static const char* coreMessageCallback(const VaskSDK::MessageStruct* record,
                                         VaskSDK::ReleaseFunction* release);

  void reportProgress(float progress);
  int relayPanelProgress(ProductProgressRecord record);
  int onUIAction(const AppsPanelUserAction& action);
  // Ends the start sequence early; safe from any thread, any number of times.
  void requestStop();
  // Unloads the applets, finalizes and unloads the library; always 0.
  int finalizeCore();

  void sendAnalyticsGlobalParams();
  bool refreshDeployment();
  bool recordLicenseAgreement(const std::string& userId, const std::string& locale);
  // The answer of "GetUserProfileXml" into `output`; 0.
  int buildUserProfileXml(VaskSDK::AppletMessageOutput& output);

  int state() const { return state_.load(); }
  float progressBase() const { return progressBase_.load(); }
  void setProgressBase(float base) { progressBase_ = base; }
  AppsPanelInterface& appsPanel() { return appsPanel_; }
  // Null until set.
  QVIMMessageManagerNeighbours* neighbours() { return neighbours_.get(); }
  // The path of the loaded core library; "" before a load.
  const std::string& corePath() const { return corePath_; }

  // The application description handed to the library's initialize.
  static std::string ApplicationXml(const std::string& corePath, bool prelaunch);

 private:
  enum State { kIdle = 0, kStarting = 1, kPanelRunning = 2, kCancelled = 3 };

  void progress(float value);
  // Waits up to `seconds`, less once the panel is ready; false when a stop
  // was asked meanwhile.
  bool waitUnlessStopped(int seconds);
  bool stopRequested() const { return stop_.load() || state_.load() == kCancelled; }
  // The core library's processMessage; "" when none is loaded.
  std::string callCore(const VaskSDK::MessageStruct* record);
  bool loadVerified(const std::string& path);
  // The answer of "GetActionsForId".
  std::string actionsFor(const std::string& payload);

  std::unique_ptr<QVIMMessageManagerNeighbours> neighbours_;
  std::atomic<int> state_{kIdle};
  KIVOUtils::NativeLibrary core_;
  std::string corePath_;
  std::atomic<VaskSDK::MessageCallback> coreProcessMessage_{nullptr};
  AppsPanelInterface appsPanel_{*this};
  std::string provisioningInstanceID_;
  std::atomic<float> progressBase_{10.0f};

  // The start sequence runs under sequenceLock_; stop_ and the condition
  // wake its waits.
  std::mutex sequenceLock_;
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  std::atomic<bool> stop_{false};
  // Callbacks are handled only while accepting_; inFlight_ counts those
  // under way. Both are guarded by the lock of the manager the callback
  // reaches, which outlives every manager (see QVIMMessageManager.cpp).
  bool accepting_ = true;
  std::condition_variable callbacksDone_;
  int inFlight_ = 0;
  std::atomic<bool> finalized_{false};
};
