/*
 * Runs the windowed installer view on GTK. RunApplicationMain initialises GTK, checks the bundle's
 * main.html, attaches a MainThread and a page function, builds the HTML views inside an
 * AppController, arms a page-answer timeout and runs the main loop until quit. Program-to-page
 * messages pass through sendMessageToView, which takes over the progress messages (combining
 * product and desktop-app progress in progress_) and does window work before posting to the page.
 * Page messages arrive at receiveMessageFromView, which relays them to the elevated child or hands
 * them to the common handler. pageMutex_ guards mainThread_ and page_, which are set and cleared
 * around the loop. runFailed_ turns any failure into the windowed-run failure exit code.
 */
#include "ui/ViewMediatorUI.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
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
#include "ui/ParentPageMessages.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageParams.h"

using KIVOUtils::JsonUtils;

namespace {

constexpr char kComponent[] = "ViewMediatorUI";
constexpr float kBaseDotsPerInch = 72.0f;

// A helper for formats that have exactly one %s.
void Log(int level, const char* format, const std::string& name) {
  LogComponent(level, kComponent, "", format, name.c_str());
}

// These names make sendMessageToView show the main view and mark an alert as open in progress_.
bool IsAlert(const std::string& name) {
  return name == "showErrorAlert" || name == "showProxyAlert" || name == "showPathErrorAlert" ||
         name == "showCompatibilityErrorAlert";
}

// The main display's whole dots per inch over 72; 0 without a display.
float DpiRatio() {
  const std::vector<platform::PlatformFacts::DisplaySize> displays =
      platform::PlatformFacts::Displays();
  // The first listed display is taken as the main one: at 144 dpi the ratio is 2.0, so initialize
  // sends isHighDpi "true".
  return displays.empty() ? 0.0f : static_cast<float>(displays[0].dotsPerInch) / kBaseDotsPerInch;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// How long a waiting onMainThread call blocks. When the bound passes, the caller logs and returns,
// but the posted task stays queued and may still run.
constexpr auto kMainThreadWaitBound = std::chrono::seconds(10);

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

ViewMediatorUI::ViewMediatorUI(ViewMediatorNeighbours& neighbours, int argc, char** argv)
    : ViewMediatorBase(neighbours), tester_(HtmlViewTester::Installed()) {
  if (tester_ != nullptr) tester_->initializeTester(argc, argv);
}

ViewMediatorUI::~ViewMediatorUI() {
  if (tester_ != nullptr) tester_->finalizeTester();
}

// Runs `task` on the thread that owns GLib's default main context. With `wait` false the caller
// returns as soon as the task is posted. With no attached main thread the task is dropped without
// a log.
void ViewMediatorUI::onMainThread(std::function<void()> task, bool wait) {
  // Without windows there is no window work (a scripted page).
  if (!hasWindows_.load()) return;
  // The owning thread runs the task inline, because posting and then waiting would block the very
  // thread that must run it.
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  // The promise is shared with the posted closure, so the task can still fulfil it after a waiting
  // caller has timed out and returned.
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

// Four names are consumed here and never posted as they stand: updateCancelButtonState,
// updateOQVProgress, updateProductProgress and updateOQVInstallWeightage. The two progress
// messages come back in as updateProgress through updateCombinedProgress. All other names get
// their window side effects and are then posted to the page.
void ViewMediatorUI::sendMessageToView(const std::string& name, const std::string& data) {
  ViewMessageParams params;
  if (name == "updateCancelButtonState") {
    params.parse(data);
    // Only the exact text "true" enables the button; a missing field disables it.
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
    // -1 marks the side this message does not report: updateOQVProgress with progress "30" becomes
    // updateCombinedProgress(-1, 30, isCancelEnabled).
    updateCombinedProgress(-1, StringUtils::NativeStringToInt(params.getQuoted("progress")),
                           params.getQuoted("isCancelEnabled") == "true");
    return;
  }
  if (name == "updateProductProgress") {
    params.parse(data);
    // Product progress always leaves the cancel button enabled.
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
    // Bringing the window to the front for an alert depends on this cohort text alone.
    if (neighbours().productInfo().GetOpusCohort() == "cohort1")
      onMainThread([this] { bringWindowToFront(); }, false);
    // Alert time is stamped on the progress clock; receiveMessageFromView closes the alert when
    // one of its answers arrives.
    progress_.alertOpened(progressNow());
  } else if (name == "showQuitConfirmation") {
    onMainThread(
        [this] {
          signIn_.closeType3Window();
          showMainView();
          bringWindowToFront();
        },
        false);
    // A quit confirmation shown while INSTALLING_PRODUCT is not counted as an open alert.
    if (neighbours().getState() != INSTALLING_PRODUCT) progress_.alertOpened(progressNow());
  }
  Log(kivo::TRACE, "Sending message to UI: %s", name);
  postToPage(name, data);
}

int64_t ViewMediatorUI::progressNow() {
  // An installed tester maps the clock, so tests can drive the timing of progress.
  return tester_ != nullptr ? tester_->progressClock(Now()) : Now();
}

// progressOrder_ makes the progress update, the updateProgress post and storeProgress happen in
// one order across threads. Each report also sets the screen to MAIN_SCREEN.
void ViewMediatorUI::updateCombinedProgress(int32_t productProgress, int32_t desktopAppProgress,
                                            bool cancelEnabled) {
  updateCancelButtonState(cancelEnabled);
  std::lock_guard<std::mutex> order(progressOrder_);
  const CombinedProgress::Report report =
      progress_.update(productProgress, desktopAppProgress, progressNow(),
                       neighbours().productInfo().IsHubAppSapCode());
  neighbours().setCurrentScreen(MAIN_SCREEN);
  ViewMessageParams params;
  // The bar goes out with %f, so 42.5 is sent as "42.500000". storeProgress below gets the
  // truncated 42.
  params.setQuoted("progress", KIVOUtils::FormatString("%f", static_cast<double>(report.bar)));
  params.setQuoted("minutesLeftMin", std::to_string(report.minutesLeftMin));
  params.setQuoted("minutesLeftMax", std::to_string(report.minutesLeftMax));
  sendMessageToView("updateProgress", params.toJson());
  neighbours().storeProgress(report.minutesLeftMin, report.minutesLeftMax,
                             static_cast<int32_t>(report.bar));
}

// A given weightage is passed on with both sizes 0. Without one, the sizes come from oqvSize and
// the product size, clamped to 0. std::atoll gives 0 for text that is not a number, and an oqvSize
// of "-5" also becomes 0.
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
  // page_ is copied into the closure, so detachPage can clear it without affecting messages
  // already posted.
  mainThread_->post([page = page_, name, data] { page(name, data); });
}

// documentReady starts the run: it sends initialize (which starts the workflow) and then the
// launch events. logMessage only writes the page's text to the log under "MainJs".
void ViewMediatorUI::receiveMessageFromView(const std::string& name, const std::string& data) {
  if (name == "documentReady") {
    documentReady_.store(true);
    sendInitializeMessage();
    ETSWrapper::getInstance()->sendServiceEvent("rez-ui-launch");
    IngestWrapper::getInstance()->sendEvent("rez-ui-launch", "Boot Strap", "success", "binary", "",
                                            {});
    return;
  }
  if (name == "logMessage") {
    LogComponent(kivo::TRACE, "MainJs", "", "%s", data.c_str());
    return;
  }
  // The answers that close an alert; the path alert's retry is one of them.
  if (name == "quitConfirmationNoClicked" || name == "quitConfirmationYesClicked" ||
      name == "retryClicked" || name == "proxyAlertLoginButtonClicked" ||
      name == "locationRetryClicked")
    progress_.alertClosed(progressNow());
  // In an administrator state while this process is not the administrator, the elevated child runs
  // the state. Page messages then go to it with fromView true, except those that
  // ParentPageMessages::StayInParent keeps here.
  const bool childRunsState =
      IsAdministratorState(neighbours().getState()) && !neighbours().isAdministrator();
  if (childRunsState && !ParentPageMessages::StayInParent(name))
    neighbours().relayToOtherProcess(name, data, true);
  else
    processMessageFromView(name, data);
}

void ViewMediatorUI::sendInitializeMessage() {
  ProductInfo& product = neighbours().productInfo();
  const std::string productName = product.GetProductName();
  const std::string locale = neighbours().locale();
  // A missing "WindowTitle" entry falls back to the product name; otherwise {0} is replaced by the
  // product name.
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
  // Only install source mode 0 (the ordinary download) sends "true".
  params.setQuoted("autoDeleteAfterInstall", TrueFalse(neighbours().installSourceMode() == 0));
  params.setQuoted("contentURL", contentUrl);
  params.setQuoted("iconInProgressBar", TrueFalse(product.IconInProgressBar()));
  // Without a dictionary the page still gets an object it can read.
  params.setRaw("localizationStringMap", dictionaryText_.empty() ? "{}" : dictionaryText_);
  Log(kivo::INFO, "ContentURL is : %s", contentUrl);
  sendMessageToView("initialize", params.toJson());
  // The workflow starts only after the page has received its initialize message.
  if (!neighbours().startWorkflow()) {
    // Logged by the context. Nothing would ever move the page on: the run ends.
    runFailed_.store(true);
    quit();
    return;
  }
  // The call waits, so the main view is in place before showWindow runs.
  onMainThread([this] { showMainView(); }, true);
  showWindow(title);
}

// Fired by the page-answer timer; it does nothing once documentReady has arrived.
void ViewMediatorUI::pageNeverAnswered() {
  if (documentReady_.load()) return;
  LogComponent(kivo::ERROR, kComponent, "", "The page did not answer within %u s; the run ends.",
               kPageAnswerBoundSeconds);
  runFailed_.store(true);
  quit();
}

// Before documentReady the run simply fails and quits. After it, the workflow is ended in both
// processes with kPageLostErrorCode.
void ViewMediatorUI::pageLost() {
  if (!documentReady_.load()) {
    runFailed_.store(true);
    quit();
    return;
  }
  // Nothing can show the workflow's screens or answer them any more.
  neighbours().endWorkflowWithError(kPageLostErrorCode, "PageLost");
}

// With no attached main thread this does nothing.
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

// controller_ and hasWindows_ are set before the views exist, so onMainThread work is accepted
// while they are being built. Failure of either the main or the sign-in view returns false, and
// RunApplicationMain turns that into the failure exit code.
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
  // Losing the page's process is handled like a lost page.
  main.processGone = [this](const std::string&) { pageLost(); };
  mainView_ = std::make_unique<HtmlView>();
  if (!mainView_->createHtmlView(main) || !signIn_.createSignInView(controller)) {
    Log(kivo::ERROR, "%s", "Failed to create the page's views");
    return false;
  }
  showMainView();
  if (tester_ != nullptr) tester_->registerHTMLView("main", *mainView_);
  return true;
}

// Clearing hasWindows_ turns any later onMainThread call into a no-op.
void ViewMediatorUI::destroyHtmlViews() {
  signIn_.destroyViews();
  mainView_.reset();
  controller_ = nullptr;
  hasWindows_.store(false);
}

// The sign-in surfaces are hidden each time the main view is shown.
void ViewMediatorUI::showMainView() {
  if (mainView_ == nullptr) return;
  mainView_->ResizeView(kWindowWidth, kWindowHeight, 0, 0);
  signIn_.hideSurfaces();
  mainView_->showView();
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

// Runs on the calling thread; the callers in this file wrap it in onMainThread.
void ViewMediatorUI::bringWindowToFront() {
  if (controller_ != nullptr) controller_->bringWindowToFront();
}

void ViewMediatorUI::setProxyCredentials(const std::string& user, const std::string& password) {
  onMainThread(
      [this, user, password] {
        if (mainView_ != nullptr) mainView_->setAuthProxy(user, password);
        signIn_.setAuthProxy(user, password);
      },
      true);
}

// The window's close button quits outright in TERMINATE_REZ. In any other state it acts as the
// page's cancel button.
void ViewMediatorUI::closeRequested() {
  if (neighbours().getState() == TERMINATE_REZ) {
    quit();
    return;
  }
  receiveMessageFromView("cancelButtonClicked", "");
}

void ViewMediatorUI::mainViewLoadError(int kind, const std::string& url, int code) {
  LogComponent(kivo::ERROR, kComponent, "", "Error in main html type: %d url: %s code:%d", kind,
               url.c_str(), code);
  // The bundle's own page: the page-answer bound ends a run it never starts.
  if (url.rfind("file://", 0) == 0) return;
  // A connection failure reports install error 212 with retry allowed. Every other kind shows the
  // default content for that URL.
  if (kind == HtmlViewInitData::kCannotConnect) {
    showMainView();
    neighbours().onInstallFailed(212, true);
  } else {
    showDefaultContent(url);
  }
}

// Entries have the form {key: {"message": text}}. A missing key, a missing "message" or a
// non-string message gives "".
std::string ViewMediatorUI::getLocalizedString(const std::string& key) {
  const Json::Value* entry = JsonUtils::FindMember(dictionary_, key);
  if (entry == nullptr) return "";
  const Json::Value* message = JsonUtils::FindMember(*entry, "message");
  return message != nullptr && message->isString() ? message->asString() : "";
}

// On a load failure the previously loaded dictionary and its text stay in place.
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
  // With no resources folder, the dictionary folder passed on is "" too.
  LoadLocalizedDictionaryFromFolder(mediator, locale,
                                    resources.empty() ? "" : resources + "/Dictionary");
}

namespace {

gboolean PageAnswerBoundPassed(gpointer mediator) {
  static_cast<ViewMediatorUI*>(mediator)->pageNeverAnswered();
  // Returning G_SOURCE_REMOVE makes the timer fire only once.
  return G_SOURCE_REMOVE;
}

}  // namespace

int RunApplicationMain(ViewMediatorUI& mediator) {
  // Without a display, nothing is created and the run exits with the failure code.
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
                             [&mediator] { mediator.signIn().type3WindowClosed(); });
    // The page function runs on the main thread through postToPage. Once the views are gone,
    // mainView() is null and messages are skipped.
    mediator.attachPage(mainThread, [&mediator](const std::string& name, const std::string& data) {
      if (HtmlView* view = mediator.mainView()) view->sendMessageToView(name, data);
    });
    if (mediator.createHtmlViews(controller, "file://" + page)) {
      // The page-answer timer is armed only once the views exist.
      const guint bound = g_timeout_add_seconds(ViewMediatorUI::kPageAnswerBoundSeconds,
                                                &PageAnswerBoundPassed, &mediator);
      mainThread.run();
      // A timer that has not fired yet is removed, so it cannot call the mediator after the loop
      // has ended.
      if (GSource* source = g_main_context_find_source_by_id(nullptr, bound))
        g_source_destroy(source);
    } else {
      exitCode = kExitWindowedRunFailed;
    }
    // Detaching first makes later program-to-page messages drop with a warning instead of being
    // posted to a loop that no longer runs.
    mediator.detachPage();
    mediator.destroyHtmlViews();
  }
  // A run marked as failed overrides the exit code, even if the loop ended normally.
  return mediator.runFailed() ? kExitWindowedRunFailed : exitCode;
}
