/*
 * Drives the two sign-in web views of the windowed mediator. The main view loads the
 * device-authorize page or the web SSO internal page. Its load callbacks feed
 * `handleLoadComplete`, which classifies each URL with `SignInRedirect` and then moves the
 * workflow state, the screens and the analytics events. A type-3 redirect opens a second view in
 * its own window, whose redirect into the origin ends the sign-in. `surface_` records what is
 * showing: 0 for nothing, 1 for the main sign-in view, 2 for the type-3 window. The two in-error
 * flags make later callbacks from a failed view be ignored until `showSignIn`, or a new type-3
 * view, resets them.
 */
#include "ui/SignInViews.h"

#include <utility>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/ProductInfo.h"
#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "ui/AppController.h"
#include "ui/HtmlView.h"
#include "ui/HtmlViewTester.h"
#include "ui/SignInRedirect.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMediatorUI.h"

namespace {

// The mediator's own log lines.
constexpr char kComponent[] = "ViewMediatorUI";
constexpr char kRivo[] = "RIVO";
constexpr char kSso[] = "SSO";
constexpr char kSwitchWorkflow[] = "Elevation+SSO+PII";
constexpr int kMainWidth = ViewMediatorUI::kWindowWidth;
constexpr int kMainHeight = ViewMediatorUI::kWindowHeight;
// Height of the main view's strip that stays above the sign-in view while the web SSO polling
// screen shows.
constexpr int kHeaderHeight = 110;

void Log(int level, const char* format, const std::string& name) {
  LogComponent(level, kComponent, "", format, name.c_str());
}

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
  // If encoding fails, the raw text is used.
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

SignInViews::SignInViews(ViewMediatorUI& mediator) : mediator_(mediator) {}

SignInViews::~SignInViews() = default;

ViewMediatorNeighbours& SignInViews::neighbours() { return mediator_.neighbours(); }

bool SignInViews::createSignInView(AppController& controller) {
  // The controller is kept for the type-3 window and for bringing the window to the front;
  // `destroyViews` clears it.
  controller_ = &controller;
  HtmlViewInitData vek;
  vek.parentView = controller.mainView();
  vek.initiallyVisible = false;
  // Completed loads and warnings both reach `handleLoadComplete`. A warning passes `fromError` as
  // true, so a page that only partly failed is never shown as the sign-in page, while a redirect
  // is still acted on.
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
    // A view process that has gone away is handled as a failed load of its last address.
    vekViewLoadError(HtmlViewInitData::kOtherFailure, gone, 0);
  };
  vekView_ = std::make_unique<HtmlView>();
  if (!vekView_->createHtmlView(vek)) return false;
  // The view is registered only when a tester is attached.
  if (mediator_.tester_ != nullptr) mediator_.tester_->registerHTMLView("vek", *vekView_);
  return true;
}

void SignInViews::destroyViews() {
  vekType3View_.reset();
  vekView_.reset();
  controller_ = nullptr;
}

void SignInViews::hideSurfaces() {
  if (vekView_ == nullptr) return;
  vekView_->ResizeView(kMainWidth, kMainHeight, 0, 0);
  vekView_->hideView();
  // The type-3 window is hidden only when it is the surface showing. `surface_` then goes back to
  // 0.
  if (surface_.load() == 2) hideType3Window();
  surface_.store(0);
}

void SignInViews::closeType3Window() {
  hideType3Window();
  surface_.store(0);
}

void SignInViews::setAuthProxy(const std::string& user, const std::string& password) {
  for (HtmlView* view : {vekView_.get(), vekType3View_.get()})
    if (view != nullptr) view->setAuthProxy(user, password);
}

void SignInViews::bringWindowToFront() {
  if (controller_ != nullptr) controller_->bringWindowToFront();
}

void SignInViews::type3WindowClosed() {
  mediator_.showMainView();
  mediator_.showSpinnerScreen();
  // Closing the type-3 window shows the spinner and restarts the sign-in workflow.
  neighbours().setState(START_SIGNIN_WORKFLOW);
}

std::string SignInViews::signInWorkflowName(bool webSso) {
  // When the product's test switch "gswb8" is on, every event reports `kSwitchWorkflow` in place
  // of the RIVO or SSO name.
  if (neighbours().productInfo().IsTestSwitchOn("gswb8", true)) return kSwitchWorkflow;
  return webSso ? kSso : kRivo;
}

void SignInViews::loadInSignInView(const std::string& url) {
  mediator_.onMainThread(
      [this, url] {
        // The URL is captured by value, so the lambda never refers to the caller's string.
        if (vekView_ != nullptr) vekView_->setUrl(url);
      },
      true);
}

void SignInViews::showSignIn() {
  mediator_.onMainThread([this] { mediator_.showMainView(); }, true);
  mediator_.showSpinnerScreen();
  neighbours().setCurrentScreen(SPINNER_BETWEEN_WELCOME_RIVO);
  // A new sign-in clears the main view's error flag, so its load callbacks are handled again.
  vekViewInError_.store(false);
  mediator_.setSocialSignInStarted(false);
  if (mediator_.isShowSSOInfo()) {
    neighbours().setCurrentScreen(SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
    std::string internalUrl, externalUrl;
    if (neighbours().getWebSsoUrls(internalUrl, externalUrl)) {
      // Web SSO opens the external URL in the user's browser and loads the internal URL in the
      // view. If the browser cannot be opened, SSO is dropped and, unless a social sign-in has
      // started, the code falls through to the device-authorize page.
      if (neighbours().openUrlInExternalBrowser(externalUrl)) {
        Ingest("", signInWorkflowName(true), "success", "sso-urls", "");
        loadInSignInView(internalUrl);
        return;
      }
      mediator_.clearShowSSOInfo();
      if (mediator_.isSocialSignInStarted()) return;
    } else {
      // The SSO addresses could not be fetched: a network error is shown, SSO is dropped, and no
      // page is loaded.
      Zir("rez-webSSO-getUrls-failed");
      IngestError("rez-webSSO-getUrls-failed", signInWorkflowName(true), "sso-urls", "diz",
                  "get-urls-failed");
      neighbours().showError("OQVInstallNetworkUnavailable", 2, "", "", "", "", false);
      mediator_.clearShowSSOInfo();
      return;
    }
  }
  Zir("rez-rivo-load-start");
  Ingest("rez-rivo-load-start", signInWorkflowName(false), "load-start", "rivo-page", "rivo");
  // The ordinary path loads the device-authorize page.
  loadInSignInView(neighbours().deviceAuthorizeUrl());
}

void SignInViews::showSignInView() {
  if (vekView_ == nullptr) return;
  if (mediator_.isShowSSOInfo()) {
    // Web SSO layout: the main view keeps the top 110 pixels for the polling screen, and the
    // sign-in view fills the remaining `kMainHeight` - 110 below it.
    mediator_.showWebSSOPollingScreen();
    mediator_.mainView()->ResizeView(kMainWidth, kHeaderHeight, 0, 0);
    vekView_->ResizeView(kMainWidth, kMainHeight - kHeaderHeight, 0, kHeaderHeight);
    mediator_.mainView()->showView();
  } else {
    // Otherwise the sign-in view covers the hidden main view.
    mediator_.mainView()->hideView();
  }
  vekView_->showView();
  if (surface_.load() == 2) hideType3Window();
  surface_.store(1);
}

bool SignInViews::handleLoadComplete(const std::string& url, bool fromError) {
  Log(kivo::TRACE, "handleLoadComplete: %s", WithoutQuery(url));
  // After a fatal load error, late callbacks are dropped until `showSignIn` resets the flag.
  if (vekViewInError_.load()) {
    Log(kivo::WARN, "%s", "Ignoring handleLoadComplete as vek html view is in error state");
    return false;
  }
  const SignInRedirect redirect = SignInRedirect::Parse(url, neighbours().signInRedirectOrigin());
  const std::string workflow = signInWorkflowName(mediator_.isShowSSOInfo());
  switch (redirect.kind) {
    case SignInRedirect::Kind::kNotRedirect:
      // A failed page that is not a redirect returns false, so `vekViewLoadError` treats it as a
      // real failure.
      if (fromError) return false;
      // A finished load outside the origin is the sign-in page itself, so it is shown and load-end
      // events are sent.
      neighbours().setCurrentScreen(RIVO_SCREEN);
      Zir("rez-rivo-load-end");
      Ingest("rez-rivo-load-end", workflow, "load-end", "rivo-page", "rivo");
      showSignInView();
      return true;
    case SignInRedirect::Kind::kType3:
      mediator_.showMainView();
      mediator_.showSpinnerScreen();
      neighbours().setCurrentScreen(SPINNER_BEFORE_RIVO_TYPE3);
      // Before the view: one that cannot be made restarts the sign-in at once.
      neighbours().setState(SHOWING_TYPE3_SIGNIN_SCREEN);
      createVekType3View(redirect.value, mediator_.getLocalizedString("Type3WindowTitle"));
      return true;
    case SignInRedirect::Kind::kDelegationStart:
      mediator_.setSocialSignInStarted(true);
      Zir("rez-rivo-social-start");
      Ingest("rez-rivo-social-start", workflow, "load-start", "rivo-page", "social-rivo");
      // The view goes to the internal URL while the user's browser opens the external one.
      if (vekView_ != nullptr) vekView_->setUrl(redirect.value);
      neighbours().openUrl(redirect.externalUrl, false);
      return true;
    case SignInRedirect::Kind::kDelegationEnd:
      Zir("rez-rivo-social-end");
      Ingest("rez-rivo-social-end", workflow, "load-end", "rivo-page", "social-rivo");
      // Without an internal URL, the whole sign-in restarts.
      if (redirect.value.empty()) {
        showSignIn();
      } else {
        if (vekView_ != nullptr) vekView_->setUrl(redirect.value);
        mediator_.showMainView();
        mediator_.showSpinnerScreen();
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
    // Device token, code, error, favicon and unidentified redirects go to `handleRedirect`. The
    // result is true for all of them, even those that only log.
    default:
      handleRedirect(url);
      return true;
  }
}

// The first-run redirects that carry the sign-in's result, or nothing known.
void SignInViews::handleRedirect(const std::string& url) {
  const SignInRedirect redirect = SignInRedirect::Parse(url, neighbours().signInRedirectOrigin());
  const bool webSso = mediator_.isShowSSOInfo();
  const std::string workflow = signInWorkflowName(webSso);
  // Becomes "social-rivo" once a delegation start has been seen; used as the event value on the
  // RIVO path.
  const std::string rivoValue = mediator_.isSocialSignInStarted() ? "social-rivo" : "rivo";
  if (redirect.kind == SignInRedirect::Kind::kDeviceToken) {
    Log(kivo::TRACE, "%s", "got device token");
    neighbours().setDeviceToken(redirect.value);
    mediator_.showMainView();
    mediator_.showSpinnerScreen();
    neighbours().setCurrentScreen(SPINNER_AFTER_RIVO_SCREEN);
    neighbours().setState(SIGNIN_COMPLETE);
  } else if (redirect.kind == SignInRedirect::Kind::kCode) {
    Log(kivo::TRACE, "%s", "got code param in redirect url");
    mediator_.showMainView();
    mediator_.showSpinnerScreen();
    bringWindowToFront();
    neighbours().setCurrentScreen(SPINNER_AFTER_WEBSSO_POLLING_SCREEN);
    // The code is exchanged for a device token. If that fails, SSO is dropped and the sign-in
    // restarts after a network error.
    if (neighbours().getDeviceTokenFromCode(redirect.value)) {
      Ingest("", workflow, "success", "device-token-from-auth-code", "");
      neighbours().setState(SIGNIN_COMPLETE);
    } else {
      Zir("rez-webSSO-fetchTokenFromCode-failed");
      IngestError("rez-webSSO-fetchTokenFromCode-failed", workflow, "device-token-from-auth-code",
                  "diz", "device-token-from-auth-code-failed");
      Log(kivo::ERROR, "%s", "Unable to fetch device token from authorisation code");
      neighbours().showError("OQVInstallNetworkUnavailable", 2, "", "", "", "", false);
      mediator_.clearShowSSOInfo();
      neighbours().setState(START_SIGNIN_WORKFLOW);
    }
  } else if (redirect.kind == SignInRedirect::Kind::kError) {
    ETSWrapper::Params zir = {{"errorParamValue", redirect.value}};
    IngestWrapper::Fields ingest = {{"qvi.loaded_url", UrlEncoded(url)}};
    // In web SSO mode an error parameter falls back to the ordinary page: SSO is cleared before
    // the restart, so `showSignIn` loads the device-authorize page.
    if (webSso) {
      ZirWith("rez-webSSO-switchToRIVO", zir);
      IngestError("rez-webSSO-switchToRIVO", workflow, "signin", "diz", redirect.value, ingest);
      Log(kivo::INFO, "%s", "got error param in redirect url falling back");
      mediator_.clearShowSSOInfo();
    } else {
      ZirWith("rez-RIVO-error", zir);
      ingest["event.value"] = rivoValue;
      IngestError("rez-RIVO-error", workflow, "signin", "diz", redirect.value, ingest);
    }
    neighbours().setState(START_SIGNIN_WORKFLOW);
    bringWindowToFront();
  } else {
    // Favicon loads only log. Other unknown redirects also send events, and the workflow state is
    // left as it is.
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

void SignInViews::vekViewLoadError(int kind, const std::string& url, int code) {
  LogComponent(kivo::ERROR, kComponent, "", "Error in vek html type: %d url: %s code:%d", kind,
               WithoutQuery(url).c_str(), code);
  // A redirect that failed to load is the usual end of a sign-in.
  if (handleLoadComplete(url, true)) return;
  // Reached only when the failed address was not a redirect. The flag stops late callbacks; the
  // failure code depends on whether the connection itself failed.
  vekViewInError_.store(true);
  neighbours().onInstallFailed(kind == HtmlViewInitData::kCannotConnect ? 212 : 206, true);
  neighbours().setState(START_SIGNIN_WORKFLOW);
}

void SignInViews::createVekType3View(const std::string& url, const std::string& title) {
  // Without a controller, no view is made, and the state set by `handleLoadComplete` stays as it
  // is.
  if (controller_ == nullptr) return;
  controller_->setType3Title(title);
  // A fresh view starts out of the error state.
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
  // The type-3 view gets the stored proxy credentials at creation, because `setAuthProxy` reaches
  // only views that already exist.
  neighbours().getProxyCredentials(user, password, remember);
  data.proxyUser = user;
  data.proxyPassword = password;
  vekType3View_ = std::make_unique<HtmlView>();
  // Failing either to make the view or to start its load is reported as a load error of the URL,
  // which restarts the workflow.
  if (!vekType3View_->createHtmlView(data) || !vekType3View_->setUrl(url)) {
    vekType3ViewLoadError(HtmlViewInitData::kOtherFailure, url, 0);
    return;
  }
  if (mediator_.tester_ != nullptr) mediator_.tester_->registerHTMLView("vekType3", *vekType3View_);
}

void SignInViews::handleVekType3LoadComplete(const std::string& url) {
  Log(kivo::TRACE, "handleVekType3LoadComplete: %s", WithoutQuery(url));
  if (vekType3ViewInError_.load()) {
    Log(kivo::WARN, "%s",
        "Ignoring handleVekType3LoadComplete as vek type3 html view is in error state");
    return;
  }
  const SignInRedirect redirect =
      SignInRedirect::ParseType3(url, neighbours().signInRedirectOrigin());
  // Pages before the redirect into the origin show the window on each load and mark it as the
  // surface.
  if (redirect.kind == SignInRedirect::Kind::kNotRedirect) {
    if (controller_ != nullptr) controller_->showVekType3Window();
    surface_.store(2);
    return;
  }
  // Any redirect inside the origin ends the type-3 window here, and its value is passed on as the
  // device token.
  hideType3Window();
  surface_.store(0);
  Log(kivo::TRACE, "%s", "got device token");
  neighbours().setDeviceToken(redirect.value);
  mediator_.showMainView();
  mediator_.showSpinnerScreen();
  neighbours().setCurrentScreen(SPINNER_AFTER_RIVO_TYPE3);
  neighbours().setState(SIGNIN_COMPLETE);
}

void SignInViews::vekType3ViewLoadError(int kind, const std::string& url, int code) {
  // The final redirect's host need not serve a page: its failure to load
  // ends the type-3 sign-in as its load would.
  if (SignInRedirect::ParseType3(url, neighbours().signInRedirectOrigin()).kind ==
      SignInRedirect::Kind::kDeviceToken) {
    // The redirect's host need not serve a page, so a failed load of that URL completes the
    // sign-in as a successful load would.
    handleVekType3LoadComplete(url);
    return;
  }
  // A 401 from the view is logged and otherwise ignored: no error state and no restart.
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
  // Every failure that gets this far restarts the sign-in workflow.
  neighbours().setState(START_SIGNIN_WORKFLOW);
}

void SignInViews::hideType3Window() {
  // Without a controller this does nothing.
  if (controller_ != nullptr) controller_->hideVekType3Window();
}
