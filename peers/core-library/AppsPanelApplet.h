#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/ExternalGateway.h"

// The Apps panel applet "AppsPanel_BL" 1.0 of the core library peer. Given
// the user's context data it asks the host, from a thread of its own, for
// the client id, the user's profile and the products data (each answer goes
// to the journal), shows its header bar ("UpdateHeaderBar") and, once the
// host's "$ProcessCommandLine" named the launch product, installs it after
// the products its products data lists to install alongside it
// ("autoInstalls/autoInstall/sapcode" of the product's entries): those it
// announces ("any.oqvx.app.AutoInstallAppsStatus") and installs one by one
// the same way, reporting each one's deployment events
// ("any.oqvx.app.ProductDeploymentEvent": "Install-Start",
// "Install-Progress", "Install", or "Install-Error" and on the user's cancel
// "Install-Cancel"). For each product it installs it fetches the package "<code>.zip" from the
// package service (the platform facts' CDN host) through the download engine, with the engine's
// progress, unpacks it into the Applications folder during its extraction phase and reports
// completion, or an extraction error. A failed download is a recoverable error of the engine's kind
// (a proxy's refusal, a full disk, a missing package, ...) whose retry, or for a proxy's refusal
// the host's new credentials, fetches again (with the proxy credentials of the host's last
// "proxyCredentialsUpdated"); the user's cancel, also while the download runs, ends the install
// with nothing left of the package ("panel download <code> complete|failed|stopped" in the
// journal). The user's answers ("UserAction") come back on the core's
// thread and are queued for the install thread; each is journalled as
// "panel UserAction <propertyID> <componentMode or buttonClicked> <context>".
//
// A command line that names no product is the desktop app's own run
// ("KQVC"): the panel installs only the products listed alongside the
// desktop app, and announces their status even when it lists none.
//
// QUORVANE_CORE_FAULT plays a failing install: "panel-error:<errType>" (a
// product error), "panel-global-error:<errType>" (a global one) or
// "panel-conflict" (a conflicting-process popup) come after the download;
// a retry goes on to the end, a cancel ends the install with the user's
// cancellation. "panel-slow-extract" stays in its extraction phase for a
// while. "panel-silent" never shows the header bar.
class AppsPanelApplet {
 public:
  AppsPanelApplet(VaskSDK::ExternalGateway& host, std::string instanceID);
  // Ends a pending wait for the user and joins its thread.
  ~AppsPanelApplet();
  AppsPanelApplet(const AppsPanelApplet&) = delete;
  AppsPanelApplet& operator=(const AppsPanelApplet&) = delete;

  std::string handle(const std::string& messageName, const std::string& payload);

 private:
  std::string ask(const std::string& messageName, const std::string& payload);
  enum class Fetch { kComplete, kFailed, kStopped };

  // Installs the launch product, after the products that `products` (the
  // host's products data) lists to install alongside it.
  void install(const std::string& products);
  // One product installed alongside: "installed", "cancel" (the user's), or
  // "" once the applet is being unloaded.
  std::string installAlongside(const std::string& code);
  void deploymentEvent(const std::string& code, const char* type, int value,
                       const std::string& errorCode);
  // Tells `onPercent` of each new percentage of the engine.
  Fetch download(const std::string& code, std::string& zip, int32_t& engineError,
                 const std::function<void(int)>& onPercent);
  // True once the user's cancel waits, or the applet is being unloaded: a
  // download under way stops for it.
  bool interrupted();
  bool extract(const std::string& zip);
  void progress(int value, const char* text);
  void reportProduct(const std::string& mode, const std::string& fields);
  // The next user action's word ("retry", "cancel", "primary",
  // "secondary"); "" when the applet is unloaded first.
  std::string awaitUser();

  VaskSDK::ExternalGateway& host_;
  const std::string instanceID_;
  std::thread worker_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::string context_;  // "<code>_<version>" of the launch product
  bool commandLineSeen_ = false;
  std::deque<std::string> answers_;
  // The proxy credentials the host last gave, for the downloads.
  std::string proxyUser_;
  std::string proxyPassword_;
  // Set while a proxy's refusal waits: new credentials answer it as a retry.
  bool credentialsRetry_ = false;
  bool stopping_ = false;
};
