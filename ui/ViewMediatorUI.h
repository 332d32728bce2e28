#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/CombinedProgress.h"
#include "ui/SignInViews.h"
#include "ui/ViewMediatorBase.h"

class AppController;
class HtmlView;
class HtmlViewTester;
class MainThread;

// The view mediator of the windowed, unelevated process: the page in its
// web views, the windows, the page dictionary of localized texts and the
// combined progress. Messages to the page are handed to the main thread, in
// the order sent; the page's messages are handled here, relayed to the
// elevated child, or handed to the common handler. The sign-in has its
// views of its own (SignInViews).
//
// Threads: sendMessageToView, showSignIn, quit and the window operations from
// any thread (window and view work is done on the main thread);
// receiveMessageFromView on the main thread (the page's) or the gateway's
// worker (relayed ones); the view callbacks on the main thread.
class ViewMediatorUI : public ViewMediatorBase {
 public:
  // Takes a program-to-page message, on the main thread.
  using PageFunction = std::function<void(const std::string& name, const std::string& data)>;
  // Seconds the page has, once loading started, to send "documentReady".
  static constexpr unsigned kPageAnswerBoundSeconds = 30;
  // The run's error code when the page is gone (its web process ended).
  static constexpr uint32_t kPageLostErrorCode = 206;
  // The main window's content, which the main view fills.
  static constexpr int kWindowWidth = 446;
  static constexpr int kWindowHeight = 680;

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
  void showSignIn() override { signIn_.showSignIn(); }
  // The dictionary's "message" text for `key` (names matched without regard
  // to ASCII case); "" when the key, its object or its text is missing.
  std::string getLocalizedString(const std::string& key) override;
  void showWindow(const std::string& title) override;
  void hideWindow() override;
  void setProxyCredentials(const std::string& user, const std::string& password) override;

  // From now on program-to-page messages go to `page` on `mainThread`, until
  // detachPage. `mainThread` outlives the attachment. Any thread.
  void attachPage(MainThread& mainThread, PageFunction page);
  void detachPage();
  // Main thread: makes the main and sign-in views in `controller`'s main
  // window and loads `url` (the bundle's page) in the main one. False when a
  // view cannot be made.
  [[nodiscard]] bool createHtmlViews(AppController& controller, const std::string& url);
  // Main thread: ends the views; the controller is not used any more.
  void destroyHtmlViews();
  // The main view, which the page function of a windowed run sends to; null
  // before createHtmlViews.
  HtmlView* mainView() { return mainView_.get(); }

  // The run failed before or without its workflow: the page could not be
  // shown, never answered, or the workflow could not be started.
  bool runFailed() const { return runFailed_.load(); }
  bool documentReadySeen() const { return documentReady_.load(); }
  // The page has not answered in time: logged, the run fails and ends.
  void pageNeverAnswered();
  // The main view's web process ended: the run ends with kPageLostErrorCode.
  void pageLost();

  // The main view fills the window; the sign-in surfaces are hidden.
  void showMainView();
  // The close button or Quit: the page's cancel flow ("cancelButtonClicked").
  void closeRequested();
  void mainViewLoadError(int kind, const std::string& url, int code);
  SignInViews& signIn() { return signIn_; }

  // The dictionary's JSON text; "" until one was loaded.
  const std::string& dictionaryText() const { return dictionaryText_; }

 private:
  friend class SignInViews;
  friend void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                                const std::string& folder);

  // The page has loaded: "initialize", the workflow's start and the window.
  void sendInitializeMessage();
  // Hands the message to the main thread for the page; dropped, logged,
  // while none is attached.
  void postToPage(const std::string& name, const std::string& data);
  // Runs `task` on the main thread: at once when called there, else handed
  // there and, with `wait`, waited for (at most 10 s; not at all once the
  // page is detached).
  void onMainThread(std::function<void()> task, bool wait);
  // Seconds since the epoch by the progress estimate's clock.
  int64_t progressNow();
  void updateCombinedProgress(int32_t productProgress, int32_t desktopAppProgress,
                              bool cancelEnabled);
  void updateWeightage(const std::string& data);
  void bringWindowToFront();

  std::string dictionaryText_;
  Json::Value dictionary_;  // an object, or null when nothing was loaded
  HtmlViewTester* tester_ = nullptr;
  CombinedProgress progress_;
  // The desktop app's and the product's progress come on different threads:
  // each bar is computed and posted under this lock, so the page gets them
  // in the order they were computed.
  std::mutex progressOrder_;
  std::mutex pageMutex_;
  MainThread* mainThread_ = nullptr;  // guarded by pageMutex_; null when no page
  PageFunction page_;                 // guarded by pageMutex_
  // Main thread only.
  AppController* controller_ = nullptr;
  std::unique_ptr<HtmlView> mainView_;
  SignInViews signIn_{*this};
  std::atomic<bool> hasWindows_{false};  // between createHtmlViews and destroyHtmlViews
  std::atomic<bool> documentReady_{false};
  std::atomic<bool> runFailed_{false};
};

// Loads "<locale>.json" from the bundle's resource folder "Dictionary" as the
// page dictionary; without that file, sets `locale` to "en_US" and loads
// "en_US.json". A missing or unreadable file, or one that is not a JSON
// object, leaves the dictionary empty. Files are UTF-16 with a byte-order
// mark, as the bundle has them, or UTF-8.
void LoadLocalizedDictionary(ViewMediatorUI& mediator, std::string& locale);
// LoadLocalizedDictionary from the dictionaries in `folder`.
void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                       const std::string& folder);

// Exit code of a windowed run that could not show its page or start its
// workflow.
constexpr int kExitWindowedRunFailed = 1;

// Runs the windowed interface on the calling (main) thread: the windows, the
// bundle's page "main.html" in the main view, until the mediator's quit.
// Answers kExitWindowedRunFailed when there is no display, the page could
// not be shown or never answered, or the workflow could not start; else 0
// (the workflow's own result is the caller's to read).
int RunApplicationMain(ViewMediatorUI& mediator);
