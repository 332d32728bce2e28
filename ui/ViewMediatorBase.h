#pragma once

#include <atomic>
#include <string>

class ViewMediatorNeighbours;

// The interface between the workflow and whatever shows it: the HTML page
// (ViewMediatorUI) or the other process (ViewMediatorSilent). It builds the
// program-to-page messages, and hands the page's messages to the common
// handler (PageMessageHandler), which sends the SMS request (SmsLinkRequest)
// and opens the browser links (BrowserLinks). All of them reach the page and
// the localized texts only through the virtual operations, and the
// application through the neighbours.
//
// Owned by the application context, which creates one during its
// initialisation and deletes it through the virtual destructor. Takes no
// lock: builders run on the caller's thread, the handler on the thread that
// delivers the page message; the flags are atomic.
class ViewMediatorBase {
 public:
  virtual ~ViewMediatorBase();
  ViewMediatorBase(const ViewMediatorBase&) = delete;
  ViewMediatorBase& operator=(const ViewMediatorBase&) = delete;

  // A program-to-page message: its name and data ("" for none).
  virtual void sendMessageToView(const std::string& name, const std::string& data) = 0;
  // A page-to-program message.
  virtual void receiveMessageFromView(const std::string& name, const std::string& data) = 0;
  virtual void quit();
  virtual void showSignIn();
  // The page dictionary's text for `key`; "" here.
  virtual std::string getLocalizedString(const std::string& key);
  virtual void showWindow(const std::string& title);
  virtual void hideWindow();
  virtual void setProxyCredentials(const std::string& user, const std::string& password);

  // A social sign-in has started in the sign-in view.
  bool isSocialSignInStarted() const { return socialSignInStarted_.load(); }
  // The welcome screen's flags, as the last showWelcomeScreen set them.
  bool isShowSSOInfo() const { return showSSOInfo_.load(); }
  bool isShowElevationInfo() const { return showElevationInfo_.load(); }
  bool isShowPIINotice() const { return showPIINotice_.load(); }

  // Program-to-page messages, one builder each. Those that show a screen
  // record it in the workflow first; some record analytics events.
  void showSpinnerScreen();
  void showWebSSOPollingScreen();
  void showWelcomeScreen(bool showElevationInfo, bool showSSOInfo, bool showPIINotice);
  void showSurveyScreen(int alreadyFilledCount);
  void showPiiScreen();
  void showMainScreen();
  // `buttonKind` 1 open, 2 retry, 3 continue, 4 yes; any other shows none.
  void showErrorAlert(const std::string& errorType, int buttonKind, const std::string& errorCode,
                      const std::string& errorParam, const std::string& errorTitle,
                      const std::string& moreInfoLink, bool appendParamsAtEnd);
  void showPathErrorAlert(const std::string& alertTitle, const std::string& alertText,
                          const std::string& installLocation, bool incorrectLocation,
                          const std::string& errorParam);
  // `data`: the compatibility check's result, passed on unchanged.
  void showCompatibilityErrorAlert(const std::string& data);
  void showProxyAlert();
  void updateOQVProgress(unsigned int progress, bool cancelEnabled);
  void updateProductProgress(unsigned int progress);
  // A weightage of 0 is left out.
  void updateOQVInstallWeightage(const std::string& oqvSize, unsigned int weightage);
  void updateCancelButtonState(bool enabled);
  void showQuitConfirmation();
  void showQuittingScreen();
  void showLaunchingProductScreen();
  void showDefaultContent(const std::string& errorURL);

  // The common handler of the page's messages (PageMessageHandler).
  // "openFileURL", "piiContinueButtonClicked" and "locationChangeClicked" open
  // the user's file or browser or run the folder chooser on the window: the
  // windowed mediator hands them to this handler in the unelevated parent and
  // never relays them to the elevated child, whose mediator refuses them.
  void processMessageFromView(const std::string& name, const std::string& data);
  // "sendSMS" (SmsLinkRequest). Blocks for up to 60 s.
  void sendSMS(const std::string& data);
  // "openUrlInBrowser" and "searchMirelInBrowser" (BrowserLinks).
  void openUrlInBrowser(const std::string& data);

 protected:
  // `neighbours` outlives the mediator.
  explicit ViewMediatorBase(ViewMediatorNeighbours& neighbours);

  ViewMediatorNeighbours& neighbours() { return neighbours_; }
  // Set and cleared by the windowed mediator's sign-in view only.
  void setSocialSignInStarted(bool started) { socialSignInStarted_.store(started); }
  // Web single sign-on failed: the next sign-in takes the identity service's page.
  void clearShowSSOInfo() { showSSOInfo_.store(false); }

 private:
  ViewMediatorNeighbours& neighbours_;
  std::atomic<bool> socialSignInStarted_{false};
  std::atomic<bool> showSSOInfo_{false};
  std::atomic<bool> showElevationInfo_{false};
  std::atomic<bool> showPIINotice_{false};
};
