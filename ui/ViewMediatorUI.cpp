#include "ui/ViewMediatorUI.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/MainBundle.h"
#include "app/ProductInfo.h"
#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FormatString.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "platform/facts/PlatformFacts.h"
#include "ui/AppController.h"
#include "ui/HtmlView.h"
#include "ui/HtmlViewTester.h"
#include "ui/MainThread.h"
#include "ui/PageDictionary.h"
#include "ui/SignInRedirect.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageParams.h"

using KIVOUtils::JsonUtils;

namespace {

constexpr char kComponent[] = "ViewMediatorUI";
constexpr float kBaseDotsPerInch = 72.0f;

void Log(int level, const char* format, const std::string& name) {
  LogComponent(level, kComponent, "", format, name.c_str());
}

bool IsAlert(const std::string& name) {
  return name == "showErrorAlert" || name == "showProxyAlert" || name == "showPathErrorAlert" ||
         name == "showCompatibilityErrorAlert";
}

// Page messages handled in this process whatever the workflow's state: the
// links and carousel messages, and those whose work needs the user's own
// process (opening the user's files and browser, the folder chooser on the
// window), which as root would open them as root or block the child's main
// thread.
bool StaysInThisProcess(const std::string& name) {
  static const std::set<std::string> names = {"sendSMS",
                                              "openUrlInBrowser",
                                              "searchMirelInBrowser",
                                              "openurl",
                                              "learnMoreClicked",
                                              "carouselCardDisplayed",
                                              "carouselDotClicked",
                                              "openFileURL",
                                              "piiContinueButtonClicked",
                                              "locationChangeClicked"};
  return names.count(name) != 0;
}

// The main display's whole dots per inch over 72; 0 without a display.
float DpiRatio() {
  const std::vector<platform::PlatformFacts::DisplaySize> displays =
      platform::PlatformFacts::Displays();
  return displays.empty() ? 0.0f : static_cast<float>(displays[0].dotsPerInch) / kBaseDotsPerInch;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

constexpr char kRivo[] = "RIVO";
constexpr char kSso[] = "SSO";
constexpr char kSwitchWorkflow[] = "Elevation+SSO+PII";
constexpr int kMainWidth = 446;
constexpr int kMainHeight = 680;
constexpr int kHeaderHeight = 110;
constexpr auto kMainThreadWaitBound = std::chrono::seconds(10);

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A sign-in view's address for the log: its query (tokens, codes) left out.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

void Zir(const std::string& eventType) { ETSWrapper::getInstance()->sendServiceEvent(eventType); }

void ZirWith(const std::string& eventType, ETSWrapper::Params params) {
  ETSWrapper::getInstance()->sendServiceEvent(eventType, params);
}

void Ingest(const std::string& context, const std::string& subcategory, const std::string& type,
            const std::string& subtype, const std::string& value) {
  IngestWrapper::getInstance()->sendEvent(context, subcategory, type, subtype, value, {});
}

void IngestError(const std::string& context, const std::string& subcategory,
                 const std::string& subtype, const std::string& errorType,
                 const std::string& description, const IngestWrapper::Fields& fields = {}) {
  IngestWrapper::getInstance()->sendErrorEvent(context, subcategory, subtype, 0, errorType,
                                               description, 0, fields);
}

std::string UrlEncoded(const std::string& text) {
  std::string encoded = text;
  return StringUtils::GetURLEncodedString(encoded) ? encoded : text;
}

// "scheme://host" of a URL: the text up to its host's first occurrence, then
// the host (without port, path or query).
std::string SchemeAndHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t hostStart = scheme + 3;
  std::string host = url.substr(hostStart, url.find('/', hostStart) - hostStart);
  host = host.substr(0, host.find(':'));
  return url.substr(0, url.find(host)) + host;
}

}  // namespace

ViewMediatorUI::ViewMediatorUI(ViewMediatorNeighbours& neighbours, int argc, char** argv)
    : ViewMediatorBase(neighbours), tester_(HtmlViewTester::Installed()) {
  if (tester_ != nullptr) tester_->initializeTester(argc, argv);
}

ViewMediatorUI::~ViewMediatorUI() {
  if (tester_ != nullptr) tester_->finalizeTester();
}

void ViewMediatorUI::onMainThread(std::function<void()> task, bool wait) {
  // Without windows there is no window work (a scripted page).
  if (!hasWindows_.load()) return;
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  {
    std::lock_guard<std::mutex> lock(pageMutex_);
    if (mainThread_ == nullptr) return;
    mainThread_->post([task = std::move(task), done] {
      task();
      done->set_value();
    });
  }
  if (wait && finished.wait_for(kMainThreadWaitBound) != std::future_status::ready)
    Log(kivo::WARN, "%s", "The main thread did not run a window task in time");
}

void ViewMediatorUI::sendMessageToView(const std::string& name, const std::string& data) {
  ViewMessageParams params;
  if (name == "updateCancelButtonState") {
    params.parse(data);
    const bool enabled = params.getQuoted("enabled") == "true";
    onMainThread(
        [this, enabled] {
          if (controller_ != nullptr) controller_->setCloseButtonEnabled(enabled);
        },
        false);
    return;
  }
  if (name == "updateOQVProgress") {
    params.parse(data);
    updateCombinedProgress(-1, StringUtils::NativeStringToInt(params.getQuoted("progress")),
                           params.getQuoted("isCancelEnabled") == "true");
    return;
  }
  if (name == "updateProductProgress") {
    params.parse(data);
    updateCombinedProgress(StringUtils::NativeStringToInt(params.getQuoted("progress")), -1, true);
    return;
  }
  if (name == "updateOQVInstallWeightage") {
    updateWeightage(data);
    return;
  }
  if (name == "updateProgress") {
    params.parse(data);
    const int percent = StringUtils::NativeStringToInt(params.getQuoted("progress"));
    onMainThread(
        [this, percent] {
          if (controller_ != nullptr) controller_->setProgress(percent);
        },
        false);
  } else if (IsAlert(name)) {
    onMainThread([this] { showMainView(); }, false);
    LogComponent(kivo::TRACE, kComponent, "", "Sending error message to UI message: %s data: %s",
                 name.c_str(), data.c_str());
    if (neighbours().productInfo().GetOpusCohort() == "cohort1")
      onMainThread([this] { bringWindowToFront(); }, false);
    progress_.alertOpened(progressNow());
  } else if (name == "showQuitConfirmation") {
    onMainThread(
        [this] {
          hideType3Window();
          signInSurface_.store(0);
          showMainView();
          bringWindowToFront();
        },
        false);
    if (neighbours().getState() != INSTALLING_PRODUCT) progress_.alertOpened(progressNow());
  }
  Log(kivo::TRACE, "Sending message to UI: %s", name);
  postToPage(name, data);
}

int64_t ViewMediatorUI::progressNow() {
  return tester_ != nullptr ? tester_->progressClock(Now()) : Now();
}

void ViewMediatorUI::updateCombinedProgress(int32_t productProgress, int32_t desktopAppProgress,
                                            bool cancelEnabled) {
  updateCancelButtonState(cancelEnabled);
  const CombinedProgress::Report report =
      progress_.update(productProgress, desktopAppProgress, progressNow(),
                       neighbours().productInfo().IsHubAppSapCode());
  neighbours().setCurrentScreen(MAIN_SCREEN);
  ViewMessageParams params;
  params.setQuoted("progress", KIVOUtils::FormatString("%f", static_cast<double>(report.bar)));
  params.setQuoted("minutesLeftMin", std::to_string(report.minutesLeftMin));
  params.setQuoted("minutesLeftMax", std::to_string(report.minutesLeftMax));
  sendMessageToView("updateProgress", params.toJson());
  neighbours().storeProgress(report.minutesLeftMin, report.minutesLeftMax,
                             static_cast<int32_t>(report.bar));
}

void ViewMediatorUI::updateWeightage(const std::string& data) {
  ViewMessageParams params;
  params.parse(data);
  const std::string weightage = params.getQuoted("weightage");
  uint64_t desktopAppSize = 0, productSize = 0;
  if (weightage.empty()) {
    const int64_t oqvSize = std::atoll(params.getQuoted("oqvSize").c_str());
    const int64_t product = neighbours().productInfo().GetProductSize();
    desktopAppSize = oqvSize > 0 ? static_cast<uint64_t>(oqvSize) : 0;
    productSize = product > 0 ? static_cast<uint64_t>(product) : 0;
    Log(kivo::DEBUG, "OQV Size calculated %s", std::to_string(desktopAppSize));
    LogComponent(kivo::DEBUG, kComponent, "", "Product Size calculated %ld",
                 static_cast<long>(productSize));
  }
  const float share = progress_.setShare(weightage, desktopAppSize, productSize,
                                         neighbours().isAsyncInstallSupported());
  Log(kivo::DEBUG, "OQV Install Weightage calculated %s",
      KIVOUtils::FormatString("%f", static_cast<double>(share)));
}

void ViewMediatorUI::postToPage(const std::string& name, const std::string& data) {
  std::lock_guard<std::mutex> lock(pageMutex_);
  if (mainThread_ == nullptr) {
    Log(kivo::WARN, "No page to show view message '%s'; dropped.", name);
    return;
  }
  mainThread_->post([page = page_, name, data] { page(name, data); });
}

void ViewMediatorUI::receiveMessageFromView(const std::string& name, const std::string& data) {
  if (name == "documentReady") {
    documentReady_.store(true);
    sendInitializeMessage();
    Zir("rez-ui-launch");
    Ingest("rez-ui-launch", "Boot Strap", "success", "binary", "");
    return;
  }
  if (name == "logMessage") {
    LogComponent(kivo::TRACE, "MainJs", "", "%s", data.c_str());
    return;
  }
  if (name == "quitConfirmationNoClicked" || name == "quitConfirmationYesClicked" ||
      name == "retryClicked" || name == "proxyAlertLoginButtonClicked")
    progress_.alertClosed(progressNow());
  const bool childRunsState =
      IsAdministratorState(neighbours().getState()) && !neighbours().isAdministrator();
  if (childRunsState && !StaysInThisProcess(name))
    neighbours().relayToOtherProcess(name, data, true);
  else
    processMessageFromView(name, data);
}

void ViewMediatorUI::sendInitializeMessage() {
  ProductInfo& product = neighbours().productInfo();
  const std::string productName = product.GetProductName();
  const std::string locale = neighbours().locale();
  std::string title = getLocalizedString("WindowTitle");
  if (title.empty())
    title = productName;
  else
    StringUtils::Replace(title, "{0}", productName);
  const std::string contentUrl = product.GetContentUrl(product.GetSapCode(), locale);
  ViewMessageParams params;
  params.setQuoted("applicationName", productName);
  params.setQuoted("platform", "mac");
  params.setQuoted("isHighDpi", TrueFalse(DpiRatio() > 1.0f));
  params.setQuoted("locale", locale);
  params.setQuoted("isTestWorkflow", TrueFalse(neighbours().isTestWorkflow()));
  params.setQuoted("environment", product.GetEnvironment());
  params.setQuoted("autoDeleteAfterInstall", TrueFalse(neighbours().installSourceMode() == 0));
  params.setQuoted("contentURL", contentUrl);
  params.setQuoted("iconInProgressBar", TrueFalse(product.IconInProgressBar()));
  // Without a dictionary the page still gets an object it can read.
  params.setRaw("localizationStringMap", dictionaryText_.empty() ? "{}" : dictionaryText_);
  Log(kivo::INFO, "ContentURL is : %s", contentUrl);
  sendMessageToView("initialize", params.toJson());
  if (!neighbours().startWorkflow()) {
    // Logged by the context. Nothing would ever move the page on: the run ends.
    runFailed_.store(true);
    quit();
    return;
  }
  onMainThread([this] { showMainView(); }, true);
  showWindow(title);
}

void ViewMediatorUI::pageNeverAnswered() {
  if (documentReady_.load()) return;
  LogComponent(kivo::ERROR, kComponent, "", "The page did not answer within %u s; the run ends.",
               kPageAnswerBoundSeconds);
  runFailed_.store(true);
  quit();
}

void ViewMediatorUI::pageLost() {
  if (!documentReady_.load()) {
    runFailed_.store(true);
    quit();
    return;
  }
  // Nothing can show the workflow's screens or answer them any more.
  neighbours().endWorkflowWithError(kPageLostErrorCode, "PageLost");
}

void ViewMediatorUI::quit() {
  std::lock_guard<std::mutex> lock(pageMutex_);
  if (mainThread_ != nullptr) mainThread_->quit();
}

void ViewMediatorUI::attachPage(MainThread& mainThread, PageFunction page) {
  std::lock_guard<std::mutex> lock(pageMutex_);
  mainThread_ = &mainThread;
  page_ = std::move(page);
}

void ViewMediatorUI::detachPage() {
  std::lock_guard<std::mutex> lock(pageMutex_);
  mainThread_ = nullptr;
  page_ = nullptr;
}

bool ViewMediatorUI::createHtmlViews(AppController& controller, const std::string& url) {
  controller_ = &controller;
  hasWindows_.store(true);
  HtmlViewInitData main;
  main.parentView = controller.mainView();
  main.url = url;
  main.pageMessage = [this](const std::string& name, const std::string& data) {
    receiveMessageFromView(name, data);
  };
  main.loadError = [this](int kind, const std::string& failed, int code) {
    mainViewLoadError(kind, failed, code);
  };
  main.loadWarning = [](int kind, const std::string& page, const std::string& failing, int code) {
    LogComponent(kivo::WARN, kComponent, "",
                 "Warning in Main View: Main Url: %s , Error in loading Url: %s type: %d code:%d",
                 page.c_str(), failing.c_str(), kind, code);
  };
  main.processGone = [this](const std::string&) { pageLost(); };
  HtmlViewInitData vek;
  vek.parentView = controller.mainView();
  vek.initiallyVisible = false;
  vek.loadComplete = [this](const std::string& loaded) { handleLoadComplete(loaded, false); };
  vek.loadError = [this](int kind, const std::string& failed, int code) {
    vekViewLoadError(kind, failed, code);
  };
  vek.loadWarning = [this](int kind, const std::string& page, const std::string& failing,
                           int code) {
    LogComponent(kivo::WARN, kComponent, "",
                 "Warning in vek html type: Main Url: %s , Error in loading Url: %s type: %d "
                 "code:%d",
                 WithoutQuery(page).c_str(), WithoutQuery(failing).c_str(), kind, code);
    handleLoadComplete(failing, true);
  };
  vek.processGone = [this](const std::string& gone) {
    vekViewLoadError(HtmlViewInitData::kOtherFailure, gone, 0);
  };
  mainView_ = std::make_unique<HtmlView>();
  vekView_ = std::make_unique<HtmlView>();
  if (!mainView_->createHtmlView(main) || !vekView_->createHtmlView(vek)) {
    Log(kivo::ERROR, "%s", "Failed to create the page's views");
    return false;
  }
  showMainView();
  if (tester_ != nullptr) {
    tester_->registerHTMLView("main", *mainView_);
    tester_->registerHTMLView("vek", *vekView_);
  }
  return true;
}

void ViewMediatorUI::destroyHtmlViews() {
  vekType3View_.reset();
  vekView_.reset();
  mainView_.reset();
  controller_ = nullptr;
  hasWindows_.store(false);
}

void ViewMediatorUI::showMainView() {
  if (mainView_ == nullptr) return;
  mainView_->ResizeView(kMainWidth, kMainHeight, 0, 0);
  vekView_->ResizeView(kMainWidth, kMainHeight, 0, 0);
  vekView_->hideView();
  mainView_->showView();
  if (signInSurface_.load() == 2) hideType3Window();
  signInSurface_.store(0);
}

void ViewMediatorUI::showWindow(const std::string& title) {
  onMainThread(
      [this, title] {
        if (controller_ == nullptr) return;
        controller_->showWindow(title);
        const std::string productName = neighbours().productInfo().GetProductName();
        controller_->localizeMenu([this, &productName](const std::string& key) {
          std::string text = getLocalizedString(key);
          StringUtils::Replace(text, "{0}", productName);
          return text;
        });
      },
      true);
}

void ViewMediatorUI::hideWindow() {
  onMainThread(
      [this] {
        if (controller_ != nullptr) controller_->hideWindow();
      },
      true);
}

void ViewMediatorUI::bringWindowToFront() {
  if (controller_ != nullptr) controller_->bringWindowToFront();
}

void ViewMediatorUI::hideType3Window() {
  if (controller_ != nullptr) controller_->hideVekType3Window();
}

void ViewMediatorUI::setProxyCredentials(const std::string& user, const std::string& password) {
  onMainThread(
      [this, user, password] {
        for (HtmlView* view : {mainView_.get(), vekView_.get(), vekType3View_.get()})
          if (view != nullptr) view->setAuthProxy(user, password);
      },
      true);
}

void ViewMediatorUI::closeRequested() {
  if (neighbours().getState() == TERMINATE_REZ) {
    quit();
    return;
  }
  receiveMessageFromView("cancelButtonClicked", "");
}

void ViewMediatorUI::type3WindowClosed() {
  showMainView();
  showSpinnerScreen();
  neighbours().setState(START_SIGNIN_WORKFLOW);
}

void ViewMediatorUI::mainViewLoadError(int kind, const std::string& url, int code) {
  LogComponent(kivo::ERROR, kComponent, "", "Error in main html type: %d url: %s code:%d", kind,
               url.c_str(), code);
  // The bundle's own page: the page-answer bound ends a run it never starts.
  if (url.rfind("file://", 0) == 0) return;
  if (kind == HtmlViewInitData::kCannotConnect) {
    showMainView();
    neighbours().onInstallFailed(212, true);
  } else {
    showDefaultContent(url);
  }
}

std::string ViewMediatorUI::signInWorkflowName(bool webSso) {
  if (neighbours().productInfo().IsTestSwitchOn("gswb8", true)) return kSwitchWorkflow;
  return webSso ? kSso : kRivo;
}

void ViewMediatorUI::loadInSignInView(const std::string& url) {
  onMainThread(
      [this, url] {
        if (vekView_ != nullptr) vekView_->setUrl(url);
      },
      true);
}

void ViewMediatorUI::showSignIn() {
  onMainThread([this] { showMainView(); }, true);
  showSpinnerScreen();
  neighbours().setCurrentScreen(SPINNER_BETWEEN_WELCOME_RIVO);
  vekViewInError_.store(false);
  setSocialSignInStarted(false);
  if (isShowSSOInfo()) {
    neighbours().setCurrentScreen(SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
    std::string internalUrl, externalUrl;
    if (neighbours().getWebSsoUrls(internalUrl, externalUrl)) {
      if (neighbours().openUrlInExternalBrowser(externalUrl)) {
        Ingest("", signInWorkflowName(true), "success", "sso-urls", "");
        loadInSignInView(internalUrl);
        return;
      }
      clearShowSSOInfo();
      if (isSocialSignInStarted()) return;
    } else {
      Zir("rez-webSSO-getUrls-failed");
      IngestError("rez-webSSO-getUrls-failed", signInWorkflowName(true), "sso-urls", "diz",
                  "get-urls-failed");
      neighbours().showError("OQVInstallNetworkUnavailable", 2, "", "", "", "", false);
      clearShowSSOInfo();
      return;
    }
  }
  Zir("rez-rivo-load-start");
  Ingest("rez-rivo-load-start", signInWorkflowName(false), "load-start", "rivo-page", "rivo");
  loadInSignInView(neighbours().deviceAuthorizeUrl());
}

void ViewMediatorUI::showSignInView() {
  if (vekView_ == nullptr) return;
  if (isShowSSOInfo()) {
    showWebSSOPollingScreen();
    mainView_->ResizeView(kMainWidth, kHeaderHeight, 0, 0);
    vekView_->ResizeView(kMainWidth, kMainHeight - kHeaderHeight, 0, kHeaderHeight);
    mainView_->showView();
  } else {
    mainView_->hideView();
  }
  vekView_->showView();
  if (signInSurface_.load() == 2) hideType3Window();
  signInSurface_.store(1);
}

bool ViewMediatorUI::handleLoadComplete(const std::string& url, bool fromError) {
  Log(kivo::TRACE, "handleLoadComplete: %s", WithoutQuery(url));
  if (vekViewInError_.load()) {
    Log(kivo::WARN, "%s", "Ignoring handleLoadComplete as vek html view is in error state");
    return false;
  }
  const SignInRedirect redirect = SignInRedirect::Parse(url, neighbours().signInRedirectOrigin());
  const std::string workflow = signInWorkflowName(isShowSSOInfo());
  switch (redirect.kind) {
    case SignInRedirect::Kind::kNotRedirect:
      if (fromError) return false;
      neighbours().setCurrentScreen(RIVO_SCREEN);
      Zir("rez-rivo-load-end");
      Ingest("rez-rivo-load-end", workflow, "load-end", "rivo-page", "rivo");
      showSignInView();
      return true;
    case SignInRedirect::Kind::kType3:
      showMainView();
      showSpinnerScreen();
      neighbours().setCurrentScreen(SPINNER_BEFORE_RIVO_TYPE3);
      createVekType3View(redirect.value, getLocalizedString("Type3WindowTitle"));
      neighbours().setState(SHOWING_TYPE3_SIGNIN_SCREEN);
      return true;
    case SignInRedirect::Kind::kDelegationStart:
      setSocialSignInStarted(true);
      Zir("rez-rivo-social-start");
      Ingest("rez-rivo-social-start", workflow, "load-start", "rivo-page", "social-rivo");
      if (vekView_ != nullptr) vekView_->setUrl(redirect.value);
      neighbours().openUrl(redirect.externalUrl, false);
      return true;
    case SignInRedirect::Kind::kDelegationEnd:
      Zir("rez-rivo-social-end");
      Ingest("rez-rivo-social-end", workflow, "load-end", "rivo-page", "social-rivo");
      if (redirect.value.empty()) {
        showSignIn();
      } else {
        if (vekView_ != nullptr) vekView_->setUrl(redirect.value);
        showMainView();
        showSpinnerScreen();
      }
      bringWindowToFront();
      return true;
    case SignInRedirect::Kind::kDelegationError:
      Zir("rez-rivo-social-error");
      IngestError("rez-rivo-social-error", workflow, "signin", "diz", "rivo-social-error");
      neighbours().showError("ErrorSocialSignIn", 2, "", "", "", "", false);
      neighbours().setState(START_SIGNIN_WORKFLOW);
      bringWindowToFront();
      return true;
    default:
      handleRedirect(url);
      return true;
  }
}

// The first-run redirects that carry the sign-in's result, or nothing known.
void ViewMediatorUI::handleRedirect(const std::string& url) {
  const SignInRedirect redirect = SignInRedirect::Parse(url, neighbours().signInRedirectOrigin());
  const bool webSso = isShowSSOInfo();
  const std::string workflow = signInWorkflowName(webSso);
  const std::string rivoValue = isSocialSignInStarted() ? "social-rivo" : "rivo";
  if (redirect.kind == SignInRedirect::Kind::kDeviceToken) {
    Log(kivo::TRACE, "%s", "got device token");
    neighbours().setDeviceToken(redirect.value);
    showMainView();
    showSpinnerScreen();
    neighbours().setCurrentScreen(SPINNER_AFTER_RIVO_SCREEN);
    neighbours().setState(SIGNIN_COMPLETE);
  } else if (redirect.kind == SignInRedirect::Kind::kCode) {
    Log(kivo::TRACE, "%s", "got code param in redirect url");
    showMainView();
    showSpinnerScreen();
    bringWindowToFront();
    neighbours().setCurrentScreen(SPINNER_AFTER_WEBSSO_POLLING_SCREEN);
    if (neighbours().getDeviceTokenFromCode(redirect.value)) {
      Ingest("", workflow, "success", "device-token-from-auth-code", "");
      neighbours().setState(SIGNIN_COMPLETE);
    } else {
      Zir("rez-webSSO-fetchTokenFromCode-failed");
      IngestError("rez-webSSO-fetchTokenFromCode-failed", workflow, "device-token-from-auth-code",
                  "diz", "device-token-from-auth-code-failed");
      Log(kivo::ERROR, "%s", "Unable to fetch device token from authorisation code");
      neighbours().showError("OQVInstallNetworkUnavailable", 2, "", "", "", "", false);
      clearShowSSOInfo();
      neighbours().setState(START_SIGNIN_WORKFLOW);
    }
  } else if (redirect.kind == SignInRedirect::Kind::kError) {
    ETSWrapper::Params zir = {{"errorParamValue", redirect.value}};
    IngestWrapper::Fields ingest = {{"qvi.loaded_url", UrlEncoded(url)}};
    if (webSso) {
      ZirWith("rez-webSSO-switchToRIVO", zir);
      IngestError("rez-webSSO-switchToRIVO", workflow, "signin", "diz", redirect.value, ingest);
      Log(kivo::INFO, "%s", "got error param in redirect url falling back");
      clearShowSSOInfo();
    } else {
      ZirWith("rez-RIVO-error", zir);
      ingest["event.value"] = rivoValue;
      IngestError("rez-RIVO-error", workflow, "signin", "diz", redirect.value, ingest);
    }
    neighbours().setState(START_SIGNIN_WORKFLOW);
    bringWindowToFront();
  } else {
    if (redirect.kind != SignInRedirect::Kind::kFavicon) {
      ZirWith("rez-unidentified-kivo-redirect", {{"loadedUrl", UrlEncoded(url)}});
      IngestWrapper::Fields fields = {{"qvi.loaded_url", UrlEncoded(url)}};
      if (!webSso) fields["event.value"] = rivoValue;
      IngestError("rez-unidentified-kivo-redirect", workflow, "signin", "diz",
                  "unidentified-kivo-redirect", fields);
    }
    Log(kivo::INFO, "got kivo redirect url: %s", WithoutQuery(url));
  }
}

void ViewMediatorUI::vekViewLoadError(int kind, const std::string& url, int code) {
  LogComponent(kivo::ERROR, kComponent, "", "Error in vek html type: %d url: %s code:%d", kind,
               WithoutQuery(url).c_str(), code);
  // A redirect that failed to load is the usual end of a sign-in.
  if (handleLoadComplete(url, true)) return;
  vekViewInError_.store(true);
  neighbours().onInstallFailed(kind == HtmlViewInitData::kCannotConnect ? 212 : 206, true);
  neighbours().setState(START_SIGNIN_WORKFLOW);
}

void ViewMediatorUI::createVekType3View(const std::string& url, const std::string& title) {
  if (controller_ == nullptr) return;
  controller_->setType3Title(title);
  vekType3ViewInError_.store(false);
  HtmlViewInitData data;
  data.parentView = controller_->vekType3MainView();
  data.loadComplete = [this](const std::string& loaded) { handleVekType3LoadComplete(loaded); };
  data.loadError = [this](int kind, const std::string& failed, int code) {
    vekType3ViewLoadError(kind, failed, code);
  };
  data.loadWarning = [](int kind, const std::string& page, const std::string& failing, int code) {
    LogComponent(kivo::WARN, kComponent, "",
                 "Warning in vektype3 html: Main Url: %s , Error in loading Url: %s type: %d "
                 "code:%d",
                 WithoutQuery(page).c_str(), WithoutQuery(failing).c_str(), kind, code);
  };
  data.processGone = [this](const std::string& gone) {
    vekType3ViewLoadError(HtmlViewInitData::kOtherFailure, gone, 0);
  };
  std::string user, password;
  bool remember = false;
  neighbours().getProxyCredentials(user, password, remember);
  data.proxyUser = user;
  data.proxyPassword = password;
  vekType3View_ = std::make_unique<HtmlView>();
  if (!vekType3View_->createHtmlView(data) || !vekType3View_->setUrl(url)) {
    vekType3ViewLoadError(HtmlViewInitData::kOtherFailure, url, 0);
    return;
  }
  if (tester_ != nullptr) tester_->registerHTMLView("vekType3", *vekType3View_);
}

void ViewMediatorUI::handleVekType3LoadComplete(const std::string& url) {
  Log(kivo::TRACE, "handleVekType3LoadComplete: %s", WithoutQuery(url));
  if (vekType3ViewInError_.load()) {
    Log(kivo::WARN, "%s",
        "Ignoring handleVekType3LoadComplete as vek type3 html view is in error state");
    return;
  }
  const SignInRedirect redirect =
      SignInRedirect::ParseType3(url, neighbours().signInRedirectOrigin());
  if (redirect.kind == SignInRedirect::Kind::kNotRedirect) {
    if (controller_ != nullptr) controller_->showVekType3Window();
    signInSurface_.store(2);
    return;
  }
  hideType3Window();
  signInSurface_.store(0);
  Log(kivo::TRACE, "%s", "got device token");
  neighbours().setDeviceToken(redirect.value);
  showMainView();
  showSpinnerScreen();
  neighbours().setCurrentScreen(SPINNER_AFTER_RIVO_TYPE3);
  neighbours().setState(SIGNIN_COMPLETE);
}

void ViewMediatorUI::vekType3ViewLoadError(int kind, const std::string& url, int code) {
  // The final redirect's host need not serve a page: its failure to load
  // ends the type-3 sign-in as its load would.
  if (SignInRedirect::ParseType3(url, neighbours().signInRedirectOrigin()).kind ==
      SignInRedirect::Kind::kDeviceToken) {
    handleVekType3LoadComplete(url);
    return;
  }
  if (kind == HtmlViewInitData::kOtherFailure && code == 401) {
    LogComponent(kivo::WARN, kComponent, "",
                 "Ignoring error in vektype3 html type: %d url: %s code:%d", kind,
                 WithoutQuery(url).c_str(), code);
    return;
  }
  LogComponent(kivo::ERROR, kComponent, "", "Error in vektype3 html type: %d url: %s code:%d", kind,
               WithoutQuery(url).c_str(), code);
  vekType3ViewInError_.store(true);
  neighbours().onInstallFailed(kind == HtmlViewInitData::kCannotConnect ? 212 : 206, true);
  if (kind == HtmlViewInitData::kOtherFailure &&
      ((code >= -1204 && code <= -1200) || code == -1022)) {
    Log(kivo::ERROR, "Error loading insecure url %s", WithoutQuery(url));
    neighbours().showError("ErrorInsecureUrlLoad", 2, std::to_string(code), SchemeAndHost(url), "",
                           "", false);
  }
  neighbours().setState(START_SIGNIN_WORKFLOW);
}

std::string ViewMediatorUI::getLocalizedString(const std::string& key) {
  const Json::Value* entry = JsonUtils::FindMember(dictionary_, key);
  if (entry == nullptr) return "";
  const Json::Value* message = JsonUtils::FindMember(*entry, "message");
  return message != nullptr && message->isString() ? message->asString() : "";
}

void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                       const std::string& folder) {
  std::string text;
  Json::Value dictionary;
  if (!PageDictionary::Load(folder, locale, text, dictionary)) return;
  mediator.dictionaryText_ = text;
  mediator.dictionary_ = dictionary;
}

void LoadLocalizedDictionary(ViewMediatorUI& mediator, std::string& locale) {
  const std::string resources = MainBundle::ResourcesFolder();
  LoadLocalizedDictionaryFromFolder(mediator, locale,
                                    resources.empty() ? "" : resources + "/Dictionary");
}

namespace {

gboolean PageAnswerBoundPassed(gpointer mediator) {
  static_cast<ViewMediatorUI*>(mediator)->pageNeverAnswered();
  return G_SOURCE_REMOVE;
}

}  // namespace

int RunApplicationMain(ViewMediatorUI& mediator) {
  if (!gtk_init_check(nullptr, nullptr)) {
    Log(kivo::ERROR, "%s", "No display to show the installer's window on.");
    return kExitWindowedRunFailed;
  }
  const std::string resources = MainBundle::ResourcesFolder();
  const std::string page = resources + "/main.html";
  if (resources.empty() || !KIVOUtils::FileUtils::PathExists(page)) {
    Log(kivo::ERROR, "The installer's page %s is missing.", page);
    return kExitWindowedRunFailed;
  }
  MainThread mainThread;
  int exitCode = 0;
  {
    AppController controller([&mediator] { mediator.closeRequested(); },
                             [&mediator] { mediator.type3WindowClosed(); });
    mediator.attachPage(mainThread, [&mediator](const std::string& name, const std::string& data) {
      if (HtmlView* view = mediator.mainView()) view->sendMessageToView(name, data);
    });
    if (mediator.createHtmlViews(controller, "file://" + page)) {
      const guint bound = g_timeout_add_seconds(ViewMediatorUI::kPageAnswerBoundSeconds,
                                                &PageAnswerBoundPassed, &mediator);
      mainThread.run();
      if (GSource* source = g_main_context_find_source_by_id(nullptr, bound))
        g_source_destroy(source);
    } else {
      exitCode = kExitWindowedRunFailed;
    }
    mediator.detachPage();
    mediator.destroyHtmlViews();
  }
  return mediator.runFailed() ? kExitWindowedRunFailed : exitCode;
}
