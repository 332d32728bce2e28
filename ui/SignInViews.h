#pragma once

#include <atomic>
#include <memory>
#include <string>

class AppController;
class HtmlView;
class ViewMediatorNeighbours;
class ViewMediatorUI;

// The windowed mediator's sign-in: the sign-in view, laid over the page in
// the main window, and the type-3 view, in a window of its own. It starts
// the sign-in when the workflow asks (web single sign-on in the user's
// browser, or the identity service's page), follows the identity service's
// redirects (SignInRedirect) and moves the workflow on.
//
// Threads: showSignIn on the workflow thread (its view work is handed to the
// main thread); everything else on the main thread.
class SignInViews {
 public:
  // `mediator` owns this object.
  explicit SignInViews(ViewMediatorUI& mediator);
  ~SignInViews();
  SignInViews(const SignInViews&) = delete;
  SignInViews& operator=(const SignInViews&) = delete;

  // Makes the hidden sign-in view in `controller`'s main window; false when
  // it cannot be made.
  [[nodiscard]] bool createSignInView(AppController& controller);
  // Ends the views; the controller is not used any more.
  void destroyViews();
  // Hides the sign-in surfaces, so that the main view alone shows.
  void hideSurfaces();
  // Hides the type-3 window whatever shows.
  void closeType3Window();
  void setAuthProxy(const std::string& user, const std::string& password);

  void showSignIn();
  // The type-3 window was closed by the user: back to the main view, with
  // the spinner, and the sign-in starts again.
  void type3WindowClosed();
  // A URL the sign-in view finished loading, or failed to (`fromError`);
  // true when it was handled.
  bool handleLoadComplete(const std::string& url, bool fromError);
  void handleVekType3LoadComplete(const std::string& url);
  void vekViewLoadError(int kind, const std::string& url, int code);
  void vekType3ViewLoadError(int kind, const std::string& url, int code);

  // 0 main view only, 1 the sign-in view in the window, 2 the type-3 window.
  int signInSurface() const { return surface_.load(); }

 private:
  ViewMediatorNeighbours& neighbours();
  void showSignInView();
  void createVekType3View(const std::string& url, const std::string& title);
  void loadInSignInView(const std::string& url);
  void bringWindowToFront();
  void hideType3Window();
  // The sign-in's analytics workflow name: "SSO" or "RIVO" unless under the test switch.
  std::string signInWorkflowName(bool webSso);
  // The first-run redirects that carry the sign-in's result, or nothing known.
  void handleRedirect(const std::string& url);

  ViewMediatorUI& mediator_;
  // Main thread only.
  AppController* controller_ = nullptr;
  std::unique_ptr<HtmlView> vekView_;
  std::unique_ptr<HtmlView> vekType3View_;
  std::atomic<int> surface_{0};
  std::atomic<bool> vekViewInError_{false};
  std::atomic<bool> vekType3ViewInError_{false};
};
