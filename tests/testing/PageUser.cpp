/*
 * Drives a scripted user against the installer's main web view. registerHTMLView trusts a local
 * server certificate in the web contexts and, for the view named "main", starts a GLib timer. On
 * each tick, poll asks the page for its state without blocking. stateRead logs each new state and,
 * when the screen or alert changes, injects the user script once and requests a snapshot.
 * snapshotTaken then saves the picture and calls the script's step. busy_ chains these calls so
 * that only one question or snapshot is under way at a time, and each path through stateRead and
 * snapshotTaken ends by clearing it.
 */
#include "tests/testing/PageUser.h"

#include <json/value.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "foundation/utils/JsonUtils.h"
#include "ui/HtmlView.h"
#include "ui/WebViewRoutes.h"

namespace testing_support {

namespace {

// Poll period in milliseconds; a slower page answer just makes poll skip ticks while busy_ is set.
constexpr guint kPollMilliseconds = 100;
// Yields an empty string while the page has not yet defined installerPageState, and stateRead
// records nothing for an empty answer.
constexpr char kStateScript[] =
    "(function() { return typeof window.installerPageState === 'function' ? "
    "JSON.stringify(window.installerPageState()) : ''; })()";

// Returning G_SOURCE_CONTINUE keeps the timer alive until finalizeTester removes it by its id.
gboolean OnTimer(gpointer self) {
  static_cast<PageUser*>(self)->poll();
  return G_SOURCE_CONTINUE;
}

// Any failed evaluation or non-string result becomes empty text, so stateRead still runs and
// releases busy_.
void OnState(GObject* view, GAsyncResult* result, gpointer self) {
  std::string text;
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    if (jsc_value_is_string(value)) {
      // jsc_value_to_string returns a new allocation, which is copied into text and then freed
      // with g_free.
      gchar* utf8 = jsc_value_to_string(value);
      text = utf8;
      g_free(utf8);
    }
    g_object_unref(value);
  }
  static_cast<PageUser*>(self)->stateRead(text);
}

// The surface is null when the snapshot failed; snapshotTaken owns it and destroys it after
// writing.
void OnSnapshot(GObject* view, GAsyncResult* result, gpointer self) {
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  static_cast<PageUser*>(self)->snapshotTaken(surface);
}

// An unreadable path yields an empty script rather than an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fire-and-forget: there is no callback, and the script's result and errors are discarded.
void Evaluate(HtmlView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view->getWebView()), script.c_str(), -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

PageUser::PageUser(std::string scriptPath, std::string shotsFolder, std::string trustedCertificate)
    : scriptPath_(std::move(scriptPath)),
      shotsFolder_(std::move(shotsFolder)),
      trustedCertificate_(std::move(trustedCertificate)) {
  // Only values above 1 change the rate: "4" gives 4, while "1", "0" or text that is not a number
  // keeps 1.
  const char* rate = std::getenv(kPageClockRateVariable);
  if (rate != nullptr && std::atoll(rate) > 1) clockRate_ = std::atoll(rate);
}

int64_t PageUser::progressClock(int64_t now) {
  if (clockRate_ == 1) return now;
  std::call_once(clockStarted_, [&] {
    clockBase_ = now;
    clockStart_ = std::chrono::steady_clock::now();
  });
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - clockStart_);
  // Scales the elapsed milliseconds from the first read. With clockBase_ 1000, 2500 ms spent and
  // rate 4, the result is 1000 + 2500*4/1000 = 1010; integer division truncates.
  return clockBase_ + spent.count() * clockRate_ / 1000;
}

void PageUser::initializeTester(int, char**) {}

void PageUser::registerHTMLView(const std::string& name, HtmlView& view) {
  // Every registered view, not just "main", gets the certificate trusted.
  if (!trustedCertificate_.empty()) {
    // Before the view loads anything: the local server's pages verify, in
    // whichever context the view moves to for the route of a page.
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(trustedCertificate_.c_str(), &error);
    if (certificate != nullptr) {
      using WebViewRoutes::ContextFor;
      using WebViewRoutes::Route;
      // Covers the view's own context and three route contexts, so trust holds whichever context
      // the view switches to.
      for (WebKitWebContext* context :
           {webkit_web_view_get_context(WEBKIT_WEB_VIEW(view.getWebView())),
            ContextFor(Route::kDirect, true), ContextFor(Route::kProxy, true),
            ContextFor(Route::kDirect, false)})
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
      g_object_unref(certificate);
    } else {
      // A bad certificate is reported to stderr, and registration goes on without trust.
      std::fprintf(stderr, "PageUser: %s: %s\n", trustedCertificate_.c_str(), error->message);
      g_error_free(error);
    }
  }
  // Only the main view is polled and scripted.
  if (name != "main") return;
  main_ = &view;
  timer_ = g_timeout_add(kPollMilliseconds, &OnTimer, this);
}

void PageUser::finalizeTester() {
  // Resetting timer_ and main_ makes a second call harmless, and any callback still in flight then
  // sees main_ as null.
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  main_ = nullptr;
}

void PageUser::poll() {
  // Skips the tick while a question or snapshot is outstanding, or once finalizeTester has cleared
  // main_.
  if (busy_ || main_ == nullptr || main_->getWebView() == nullptr) return;
  busy_ = true;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(main_->getWebView()), kStateScript, -1,
                                      nullptr, nullptr, nullptr, &OnState, this);
}

void PageUser::stateRead(const std::string& state) {
  if (main_ == nullptr || state.empty() || state == lastState_) {
    busy_ = false;
    return;
  }
  lastState_ = state;
  Json::Value parsed;
  if (!KIVOUtils::JsonUtils::Parse(state, parsed)) parsed = Json::Value(Json::objectValue);
  // g_get_real_time gives microseconds, so dividing by 1000 gives milliseconds since the epoch.
  parsed["at"] = Json::Int64(g_get_real_time() / 1000);
  std::ofstream(shotsFolder_ + "/states.jsonl", std::ios::app)
      << KIVOUtils::JsonUtils::WriteCompact(parsed) << "\n";
  // For example, screen "welcome" with no alert gives "welcome|". Changes in other fields are only
  // logged and take no screenshot.
  const std::string screen = parsed["screen"].asString() + "|" + parsed["alert"].asString();
  if (screen == lastScreen_) {
    busy_ = false;
    return;
  }
  lastScreen_ = screen;
  // Injection waits for the first screen change, when the page has already answered a state.
  if (!injected_) {
    Evaluate(main_, ReadAll(scriptPath_));
    injected_ = true;
  }
  // Carries the state to snapshotTaken, which runs after later polls may have changed lastState_.
  pendingState_ = state;
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(main_->getWebView()), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &OnSnapshot, this);
}

void PageUser::snapshotTaken(void* value) {
  auto* surface = static_cast<cairo_surface_t*>(value);
  Json::Value state;
  if (!KIVOUtils::JsonUtils::Parse(pendingState_, state)) state = Json::Value(Json::objectValue);
  const std::string screen = state["screen"].asString();
  const std::string alert = state["alert"].isString() ? state["alert"].asString() : "";
  if (surface != nullptr) {
    char number[16];
    // "%02d" pads the count: 3 gives "03", while 123 stays "123".
    std::snprintf(number, sizeof number, "%02d", ++shots_);
    const std::string file =
        shotsFolder_ + "/" + number + "-" + (alert.empty() ? screen : alert) + ".png";
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
  }
  // step runs even when the snapshot failed. The arguments are JSON-quoted strings, and the &&
  // guard skips the call until the script has defined pageUser.
  if (main_ != nullptr)
    Evaluate(main_, "window.pageUser && window.pageUser.step(" +
                        KIVOUtils::JsonUtils::WriteCompact(Json::Value(screen)) + "," +
                        KIVOUtils::JsonUtils::WriteCompact(Json::Value(alert)) + ");");
  busy_ = false;
}

}  // namespace testing_support
