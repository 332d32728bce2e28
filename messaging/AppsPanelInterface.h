#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/AppsPanelUserAction.h"

class QVIMMessageManager;

// The host's side of the Apps panel applet ("AppsPanel_BL" 1.0), which
// installs the launch product: loads and unloads it, hands it the proxy
// credentials and the install's command line, turns what it reports into
// progress, completion and error records for the workflow (through the
// host's progress relay), keeps the progress moving while it extracts, and
// answers its popups and the user's retry or cancel with "UserAction".
//
// Threads: loadAppsPanel, startInstallation and unloadAppsPanel on the
// product-install and workflow threads, one at a time; handleMessage on the
// core library's thread; handleUserAction on the workflow thread or, for a
// cancel, the core library's. The ticking thread runs between an
// "Extracting" report and the panel's next message.
class AppsPanelInterface {
 public:
  // Records the relay sends the workflow.
  enum RecordType : int32_t {
    kExtractionTick = 1,
    kPanelProgress = 2,
    kInstalled = 3,
    kError = 4,
    kOtherProductCancelled = 5
  };
  static constexpr int32_t kProxyAuthenticationError = 124;
  static constexpr int32_t kConflictingProcessError = 131;

  explicit AppsPanelInterface(QVIMMessageManager& host);
  // Stops the ticking thread.
  ~AppsPanelInterface();
  AppsPanelInterface(const AppsPanelInterface&) = delete;
  AppsPanelInterface& operator=(const AppsPanelInterface&) = delete;

  // 0 loaded, 1 failed (logged).
  int loadAppsPanel();
  void sendProxyPreferences(const std::string& user, const std::string& password);
  // 0 unloaded or never loaded, 1 failed (logged).
  int unloadAppsPanel();
  // Always 0.
  int startInstallation();
  // A message from the applet; 1 when the payload is not XML, else 0.
  int handleMessage(const std::string& messageName, const std::string& payload);
  void handleProgress(const std::string& payload);
  void handleError(const std::string& payload, bool isGlobal);
  void handlePopup(const std::string& payload);
  // The user's retry or cancel, turned into the applet's "UserAction"; 0.
  int handleUserAction(const AppsPanelUserAction& action, const std::string& context);

  // The workflow's error code for the applet's error type and code.
  static int32_t mapErrorType(const std::string& errType, const std::string& errCode);

  void startExtractionProgress();
  void stopExtractionProgress();

  bool panelReady() const { return panelReady_.load(); }
  // Real progress of the product install has come (from the further-product
  // manager): the start sequence's own progress crawl ends.
  void setRealProgressStarted() { panelReady_ = true; }
  // The product ("<code>_<version>") installed alongside that failed: the
  // next retry or cancel names it.
  void setFailedProduct(const std::string& product);

  int32_t lastErrorCode() const { return lastErrorCode_.load(); }
  int32_t extractionBase() const { return extractionBase_.load(); }
  // How often the ticking thread moves the progress on.
  void setTickPeriod(std::chrono::milliseconds period) { tickPeriod_ = period; }

 private:
  void handleProductListUpdate(const std::string& payload);
  void relay(int32_t type, float progress);
  // Sends the popup answer with `button` "primary" or "secondary".
  void answerPopup(const char* button);
  void sendUserAction(const std::string& xml);
  // handleUserAction's answer to the pending error; true when it answered.
  bool answerUserAction(const AppsPanelUserAction& action, const std::string& context);
  std::string productErrorContext(const std::string& context);
  void tickExtraction();

  QVIMMessageManager& host_;
  std::string panelInstanceID_;
  std::atomic<int32_t> lastErrorCode_{0};
  std::atomic<bool> lastErrorIsGlobal_{false};
  std::atomic<bool> panelLoaded_{false};
  std::atomic<bool> panelReady_{false};
  std::atomic<int32_t> extractionBase_{-1};
  std::atomic<int32_t> extractionTicks_{0};

  // Guards the texts and the cancelled contexts, which the core library's
  // thread and the workflow thread share.
  std::mutex textLock_;
  std::string popupContext_;
  std::string productContext_;
  std::string failedProduct_;
  std::map<std::string, std::string> cancelledContexts_;

  // The ticking thread; extractionLock_ serialises its start and stop, and
  // tickLock_ with tickSignal_ wakes it at once on a stop.
  std::mutex extractionLock_;
  std::thread extraction_;
  std::mutex tickLock_;
  std::condition_variable tickSignal_;
  bool extractionRunning_ = false;  // guarded by tickLock_
  std::chrono::milliseconds tickPeriod_{30000};
};
