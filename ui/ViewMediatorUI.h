#pragma once

#include <json/value.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "ui/ViewMediatorBase.h"

class MainThread;

// The view mediator of the windowed, unelevated process: the page, its
// window and the page dictionary of localized texts. Messages to the page are
// handed to the main thread, in the order sent; the page's messages are
// handled here, relayed to the elevated child, or handed to the common
// handler. There is no window yet: showWindow and hideWindow do nothing, and
// the alert timing that feeds the time-left display comes with that display.
//
// Threads: sendMessageToView and quit from any thread; receiveMessageFromView
// on the main thread (the page's) or the gateway's worker (relayed ones).
class ViewMediatorUI : public ViewMediatorBase {
 public:
  // Takes a program-to-page message, on the main thread.
  using PageFunction = std::function<void(const std::string& name, const std::string& data)>;

  // The process's argument count and vector; `neighbours` outlives the mediator.
  ViewMediatorUI(ViewMediatorNeighbours& neighbours, int argc, char** argv);
  ~ViewMediatorUI() override;

  // "updateCancelButtonState", "updateOQVProgress", "updateProductProgress"
  // and "updateOQVInstallWeightage" are for the window, not the page: they
  // never reach it. Every other message is handed to the main thread without
  // waiting; dropped, logged, while no page is attached.
  void sendMessageToView(const std::string& name, const std::string& data) override;
  // "documentReady" answers "initialize" and starts the workflow; "logMessage"
  // is logged (component "MainJs"). While the workflow's state is one the
  // administrator runs and this process is not the administrator, every
  // other message is relayed to the elevated child, except the page's links
  // and carousel messages and the three that need this process
  // ("openFileURL", "piiContinueButtonClicked", "locationChangeClicked");
  // those, and everything in other states, go to processMessageFromView.
  void receiveMessageFromView(const std::string& name, const std::string& data) override;
  // Ends the main loop once every message sent before has reached the page.
  void quit() override;
  // On the workflow thread. Web single sign-on (the welcome screen's SSO
  // information): opens the delegated sign-in's external address in the
  // browser and loads its internal one; without them, the network error.
  // Otherwise, or when the browser cannot be opened, loads the identity
  // service's sign-in page. The sign-in view (SignInView) follows the
  // redirects and hands where it ended to handleLoadComplete on the main
  // thread.
  void showSignIn() override;
  // Where the sign-in view ended (`fromError`: its load failed). A
  // first-run redirect with a device token or an authorisation code
  // completes the sign-in; one with an error, or a code the identity service
  // refuses, shows the network error. True when the URL was handled; false
  // while the view is in error, and for a failed load outside the redirect
  // origin. Main thread.
  bool handleLoadComplete(const std::string& url, bool fromError);
  // The dictionary's "message" text for `key` (names matched without regard
  // to ASCII case); "" when the key, its object or its text is missing.
  std::string getLocalizedString(const std::string& key) override;

  // From now on program-to-page messages go to `page` on `mainThread`, until
  // detachPage. `mainThread` outlives the attachment. Any thread.
  void attachPage(MainThread& mainThread, PageFunction page);
  void detachPage();
  // The workflow could not be started on "documentReady": the run failed.
  bool workflowStartFailed() const { return workflowStartFailed_.load(); }

  // The dictionary's JSON text; "" until one was loaded.
  const std::string& dictionaryText() const { return dictionaryText_; }

 private:
  friend void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                                const std::string& folder);

  // The page has loaded: "initialize", the workflow's start and the window.
  void sendInitializeMessage();
  // Hands the message to the main thread for the page; dropped, logged,
  // while none is attached.
  void postToPage(const std::string& name, const std::string& data);
  // Loads `url` into the sign-in view, then handleLoadComplete on the main thread.
  void loadSignInView(const std::string& url);
  // Runs `task` on the main thread, or here when no page is attached.
  void postToMainThread(std::function<void()> task);
  // The sign-in view could not load the page: error 212 (no connection) or
  // 206, with a retry, until the next showSignIn.
  void signInLoadFailed(int result, const std::string& url);

  std::string dictionaryText_;
  Json::Value dictionary_;  // an object, or null when nothing was loaded
  std::mutex pageMutex_;
  MainThread* mainThread_ = nullptr;  // guarded by pageMutex_; null when no page
  PageFunction page_;                 // guarded by pageMutex_
  std::atomic<bool> workflowStartFailed_{false};
  // The sign-in view failed to load; set on the main thread, cleared by showSignIn.
  std::atomic<bool> vekViewInError_{false};
};

// Loads "<locale>.json" from the bundle's resource folder "Dictionary" as the
// page dictionary; without that file, sets `locale` to "en_US" and loads
// "en_US.json". A missing or unreadable file, or one that is not a JSON
// object, leaves the dictionary empty. Files are UTF-8, or UTF-16 with a
// byte-order mark.
void LoadLocalizedDictionary(ViewMediatorUI& mediator, std::string& locale);
// LoadLocalizedDictionary from the dictionaries in `folder`.
void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                       const std::string& folder);

// Exit code of a windowed run that could not show its page or start its
// workflow.
constexpr int kExitWindowedRunFailed = 1;

// Runs the windowed interface on the calling (main) thread until the
// mediator's quit, and answers the run's exit code: 0 when it ended through
// quit, kExitWindowedRunFailed when the workflow could not start. Without a
// page script in the platform facts, or with one that does not load, nothing
// runs: logged, kExitWindowedRunFailed.
int RunApplicationMain(ViewMediatorUI& mediator);
