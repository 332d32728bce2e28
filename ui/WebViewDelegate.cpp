/*
 * Hosts a WebKitGTK web view for one page and links it to the callbacks in HtmlViewInitData.
 * createWebView builds the view through makeView, which injects a bridge script. The script posts
 * page calls to a script-message handler, and invokeFromPage sends them on to the page-message
 * callback or to logging. Load and resource signals reach the delegate through free-function
 * trampolines, then come out as loadError, loadWarning, loadComplete or processGone. When a URL
 * needs a different network route, moveRouteSoon schedules an idle moveRoute that builds a fresh
 * view and loads the URL there. Every method that needs the view does nothing, or answers false,
 * until createWebView has succeeded.
 */
#include "ui/WebViewDelegate.h"

#include <gtk/gtk.h>
#include <json/value.h>
#include <webkit2/webkit2.h>

#include <sstream>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/WellKnownFolders.h"
#include "ui/HTMLViewProxyManager.h"
#include "ui/WebViewRoutes.h"

namespace {

constexpr char kComponent[] = "WebViewDelegate";
// makeView uses this name for the signal detail and the handler registration, and the bridge
// script posts to window.webkit.messageHandlers under it. All three must agree.
constexpr char kHandlerName[] = "quorvaneBridge";
// If this file is in the local folder, developer extras are enabled and the context menu is
// allowed.
constexpr char kDebugMarker[] = "webview.debug";
// Both reportPageStatus and resourceFinished ignore any status below this, including every 2xx and
// 3xx.
constexpr int kFirstReportedStatus = 401;  // 400 itself is not reported

struct LogFunction {
  const char* name;
  int level;
};
// Each entry is a method added to the page's script object and also the level at which
// invokeFromPage logs that method's first argument.
constexpr LogFunction kLogFunctions[] = {{"logError", kivo::ERROR},
                                         {"logWarn", kivo::WARN},
                                         {"logInfo", kivo::INFO},
                                         {"logDebug", kivo::DEBUG},
                                         {"logTrace", kivo::TRACE}};

// Builds a quoted JSON string literal, used to put names and data into generated scripts without
// their content ending the string.
std::string Quoted(const std::string& text) {
  return KIVOUtils::JsonUtils::WriteCompact(Json::Value(text));
}

// The user script that gives the page its script object: every method posts
// its name and arguments to the view's script-message handler.
std::string BridgeScript(const HtmlViewInitData& data) {
  std::ostringstream methods;
  methods << Quoted(data.pageMethodName);
  for (const LogFunction& function : kLogFunctions) methods << "," << Quoted(function.name);
  std::ostringstream script;
  // Each method posts an array: its own name, then its arguments. invokeFromPage reads exactly
  // that layout. The frozen object on a non-writable, non-configurable property keeps page code
  // from replacing the methods.
  script << "(function() {\n"
         << "  var handler = window.webkit.messageHandlers." << kHandlerName << ";\n"
         << "  var object = {};\n"
         << "  [" << methods.str() << "].forEach(function(method) {\n"
         << "    object[method] = function() {\n"
         << "      try { "
            "handler.postMessage([method].concat(Array.prototype.slice.call(arguments))); }\n"
         << "      catch (e) { console.error('JSObject.' + method + ': ' + e); }\n"
         << "    };\n"
         << "  });\n"
         << "  Object.defineProperty(window, " << Quoted(data.scriptObjectName)
         << ", {value: Object.freeze(object), writable: false, configurable: false});\n"
         << "})();\n";
  return script.str();
}

// Nothing is dragged out of a page or its frames: a drag that cannot start
// takes no link, image or text along. (Drops into the view are refused by
// the widget itself.)
constexpr char kNoDragScript[] =
    "window.addEventListener('dragstart', function(e) { e.preventDefault(); }, true);";

// If the local folder cannot be resolved, the marker counts as absent, so debug mode stays off.
bool DebugMarkerPresent() {
  std::string folder;
  if (!KIVOUtils::WellKnownFolders::GetDirectoryPath(
          KIVOUtils::WellKnownFolders::ORAVO_LOCAL_FOLDER, folder))
    return false;
  return KIVOUtils::FileUtils::PathExists(folder + "/" + kDebugMarker);
}

// The kind and code of a failure: a host that answers nothing is kind 1 with
// code -1004; a name that does not resolve names no host to connect to, so
// it is kind 2 with code -1003; a cancelled load code -999; everything else
// kind 2 with the error's code.
void Classify(const GError* error, int& kind, int& code) {
  // These defaults stand for a null error: other-failure kind and code 0.
  kind = HtmlViewInitData::kOtherFailure;
  code = error != nullptr ? error->code : 0;
  if (error == nullptr) return;
  if (error->domain == G_RESOLVER_ERROR ||
      (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_HOST_NOT_FOUND)) {
    // A resolver error keeps the other-failure kind and only takes the cannot-find-host code.
    code = HtmlViewInitData::kCodeCannotFindHost;
  } else if (error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_CONNECTION_REFUSED ||
                                             error->code == G_IO_ERROR_HOST_UNREACHABLE ||
                                             error->code == G_IO_ERROR_NETWORK_UNREACHABLE)) {
    kind = HtmlViewInitData::kCannotConnect;
    code = HtmlViewInitData::kCodeCannotConnect;
  } else if ((error->domain == WEBKIT_NETWORK_ERROR &&
              error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
             (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) ||
             (error->domain == WEBKIT_POLICY_ERROR &&
              error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    // For example, a WebKit network cancellation keeps the other-failure kind with the cancelled
    // code, which loadFailed then does not report.
    code = HtmlViewInitData::kCodeCancelled;
  }
}

// Turns a null C string from GLib or WebKit into "", so it can build a std::string.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Each trampoline below casts its user data back to the delegate that connected it. releaseView
// and the resource handlers disconnect them, so no call reaches a released view's delegate.
void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  static_cast<WebViewDelegate*>(self)->invokeFromPage(
      webkit_javascript_result_get_js_value(result));
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<WebViewDelegate*>(self)->loadChanged(event);
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  int kind = 0, code = 0;
  Classify(error, kind, code);
  // TRUE tells WebKit the failure is handled, so its own error page is not shown. loadFailed
  // always answers true.
  return static_cast<WebViewDelegate*>(self)->loadFailed(Text(uri), kind, code) ? TRUE : FALSE;
}

// A page whose certificate does not verify never loads; reported as the
// secure-connection failure (-1202) it is.
gboolean OnTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                     gpointer self) {
  return static_cast<WebViewDelegate*>(self)->loadFailed(Text(uri), HtmlViewInitData::kOtherFailure,
                                                         HtmlViewInitData::kCodeUntrusted)
             ? TRUE
             : FALSE;
}

void OnResourceFailed(WebKitWebResource* resource, GError* error, gpointer self) {
  // The handlers set in resourceStarted are removed first, so this delegate gets no further signal
  // from the resource.
  g_signal_handlers_disconnect_by_data(resource, self);
  int kind = 0, code = 0;
  Classify(error, kind, code);
  static_cast<WebViewDelegate*>(self)->resourceFailed(resource, kind, code);
}

void OnResourceFinished(WebKitWebResource* resource, gpointer self) {
  static_cast<WebViewDelegate*>(self)->resourceFinished(resource);
}

void OnResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                       gpointer self) {
  static_cast<WebViewDelegate*>(self)->resourceStarted(resource);
}

// Links that want a new window open in the user's browser, never here.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  // Every other decision type is left to WebKit by answering FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string url =
      Text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // If the browser cannot be opened, only a warning is logged; the link is still not opened in
  // this view.
  if (!KIVOUtils::ProcessUtils::OpenURL(url, false))
    LogComponent(kivo::WARN, kComponent, "", "Failed to open %s in the browser", url.c_str());
  // The decision is ignored so WebKit makes no window of its own.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer debugMode) {
  // makeView passes non-null data only in debug mode. Answering TRUE suppresses the menu in every
  // other case.
  return debugMode != nullptr ? FALSE : TRUE;
}

gboolean OnRouteMove(gpointer self) {
  static_cast<WebViewDelegate*>(self)->moveRoute();
  // This is a one-shot source, which matches moveRoute clearing routeMove_.
  return G_SOURCE_REMOVE;
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<WebViewDelegate*>(self)->webProcessTerminated();
}

// Only a proxy's challenge is answered, with the held credentials (empty when
// none are held), and only once: a proxy that refuses them again gets no
// other answer, and the view reports its refusal. A server's own challenge
// goes its ordinary way.
gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  if (!webkit_authentication_request_is_for_proxy(request)) return FALSE;
  if (webkit_authentication_request_is_retry(request)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  std::string user, password;
  (void)HTMLViewProxyManager::getHTMLViewProxyManagerInstance().getProxyCredentials(user, password);
  WebKitCredential* credential = webkit_credential_new(user.c_str(), password.c_str(),
                                                       WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

// The array element `index` as text; false when it is there but no text.
bool ArgumentAt(JSCValue* arguments, int count, int index, std::string& text) {
  text.clear();
  // An index past the array's end is a missing argument: it reads as "" and still counts as
  // success.
  if (index >= count) return true;
  // The property comes back as a new reference, so it is released below whether or not it is text.
  JSCValue* value = jsc_value_object_get_property_at_index(arguments, static_cast<guint>(index));
  // Only real strings count; a number or object is not converted, and the caller drops the call.
  const bool isText = jsc_value_is_string(value);
  if (isText) {
    gchar* utf8 = jsc_value_to_string(value);
    text = Text(utf8);
    g_free(utf8);
  }
  g_object_unref(value);
  return isText;
}

}  // namespace

WebViewDelegate::WebViewDelegate() = default;

// Destruction also removes a pending idle move, so OnRouteMove never runs with a destroyed
// delegate.
WebViewDelegate::~WebViewDelegate() { deleteWebView(); }

bool WebViewDelegate::createWebView(const HtmlViewInitData& data) {
  // Only one view is allowed per delegate; a second call while one exists fails and changes
  // nothing.
  if (webView_ != nullptr) return false;
  // The marker is checked once here, so debug mode holds for this view and for every view rebuilt
  // from it.
  isDebugMode_ = DebugMarkerPresent();
  initData_ = data;
  visible_ = data.initiallyVisible;
  // The first size comes from the parent's current allocation; the position stays at the held x_
  // and y_.
  if (data.parentView != nullptr) {
    GtkWidget* parent = GTK_WIDGET(data.parentView);
    width_ = gtk_widget_get_allocated_width(parent);
    height_ = gtk_widget_get_allocated_height(parent);
  }
  // Only the route is taken from data.url here. The page is loaded later through setUrl or a route
  // move.
  if (!makeView(routeFor(data.url))) return false;
  // A view made without credentials keeps those already held.
  if (!data.proxyUser.empty()) setAuthProxy(data.proxyUser, data.proxyPassword);
  return true;
}

bool WebViewDelegate::makeView(WebViewRoutes::Route route) {
  WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
  // The signal detail must equal the registered handler name, or page messages never reach
  // OnScriptMessage.
  g_signal_connect(contentManager,
                   (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(OnScriptMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler(contentManager, kHandlerName)) {
    LogComponent(kivo::ERROR, kComponent, "", "%s",
                 "Failed to register the page's message handler");
    // On failure the connection and the manager are undone, and nothing about the current view
    // changes.
    g_signal_handlers_disconnect_by_data(contentManager, this);
    g_object_unref(contentManager);
    return false;
  }
  const std::string bridge = BridgeScript(initData_);
  // The bridge goes into the top frame only, at document start, so the script object exists before
  // page scripts run. The no-drag script goes into every frame.
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager, script);
  webkit_user_script_unref(script);
  WebKitUserScript* noDrag =
      webkit_user_script_new(kNoDragScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager, noDrag);
  webkit_user_script_unref(noDrag);

  // The route, together with private browsing, picks the web context. The content manager brings
  // in the scripts and the handler.
  auto* webView =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                   WebViewRoutes::ContextFor(route, initData_.privateBrowsing),
                                   "user-content-manager", contentManager, nullptr));
  // Sinking the floating reference gives the delegate its own reference apart from the parent
  // container. releaseView drops it.
  g_object_ref_sink(webView);
  WebKitSettings* settings = webkit_web_view_get_settings(webView);
  webkit_settings_set_enable_tabs_to_links(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, isDebugMode_ ? TRUE : FALSE);
  gtk_drag_dest_unset(GTK_WIDGET(webView));
  g_signal_connect(webView, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(webView, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(webView, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), this);
  g_signal_connect(webView, "resource-load-started", G_CALLBACK(OnResourceStarted), this);
  g_signal_connect(webView, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  // The delegate is passed only in debug mode. OnContextMenu reads non-null data as permission to
  // show the menu.
  g_signal_connect(webView, "context-menu", G_CALLBACK(OnContextMenu),
                   isDebugMode_ ? this : nullptr);
  g_signal_connect(webView, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(webView, "authenticate", G_CALLBACK(OnAuthenticate), this);
  // Without a parent, the view is made but never placed, and the held size and position are not
  // applied.
  if (initData_.parentView != nullptr) {
    gtk_widget_set_size_request(GTK_WIDGET(webView), width_, height_);
    gtk_fixed_put(GTK_FIXED(initData_.parentView), GTK_WIDGET(webView), x_, y_);
  }
  gtk_widget_set_visible(GTK_WIDGET(webView), visible_ ? TRUE : FALSE);
  // The new view is listed before the old one goes, so the held
  // credentials outlive the move.
  HTMLViewProxyManager::getHTMLViewProxyManagerInstance().addWebViewReference(webView);
  // The old view goes only once the new one is fully built, so a failure earlier in this method
  // leaves the old view working.
  releaseView();
  webView_ = webView;
  contentManager_ = contentManager;
  route_ = route;
  // Per-page state starts fresh: the main resource is unknown until resourceStarted meets it.
  mainResource_ = nullptr;
  pageFailed_ = false;
  return true;
}

void WebViewDelegate::releaseView() {
  if (webView_ == nullptr) return;
  // The manager's reference and every handler go before the widget is destroyed, so no signal from
  // the dying view calls back into this delegate.
  HTMLViewProxyManager::getHTMLViewProxyManagerInstance().removeWebViewReference(webView_);
  g_signal_handlers_disconnect_by_data(webView_, this);
  g_signal_handlers_disconnect_by_data(contentManager_, this);
  webkit_user_content_manager_unregister_script_message_handler(contentManager_, kHandlerName);
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(webView_)))
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(webView_));
  gtk_widget_destroy(GTK_WIDGET(webView_));
  // Drops the reference sunk in makeView after the widget has been destroyed.
  g_object_unref(webView_);
  webView_ = nullptr;
  g_object_unref(contentManager_);
  contentManager_ = nullptr;
}

void WebViewDelegate::deleteWebView() {
  // A pending move is removed so OnRouteMove cannot run after the view is gone.
  if (routeMove_ != 0) g_source_remove(routeMove_);
  routeMove_ = 0;
  releaseView();
}

bool WebViewDelegate::setUrl(const std::string& url) {
  if (webView_ == nullptr) return false;
  // A URL of another route cannot load in this view's context. The view is rebuilt when idle and
  // loads the URL then, so true here only means the move is scheduled.
  if (routeFor(url) != route_) {
    moveRouteSoon(url);
    return true;
  }
  webkit_web_view_load_uri(webView_, url.c_str());
  return true;
}

WebViewRoutes::Route WebViewDelegate::routeFor(const std::string& url) const {
  // Outside private browsing every view shares WebKit's default context.
  return initData_.privateBrowsing ? WebViewRoutes::RouteOf(url) : WebViewRoutes::Route::kDirect;
}

// Moved once idle: the caller may be in a signal of the old view.
void WebViewDelegate::moveRouteSoon(const std::string& url) {
  // The current load stops first. A second call before the idle source runs only replaces the URL,
  // so the latest URL wins and one move happens.
  webkit_web_view_stop_loading(webView_);
  routeMoveUrl_ = url;
  if (routeMove_ == 0) routeMove_ = g_idle_add(OnRouteMove, this);
}

bool WebViewDelegate::sendMessageToView(const std::string& name, const std::string& data) {
  if (webView_ == nullptr) return false;
  // The script calls window[pageFunctionName](name, data) only when the page defines that as a
  // function. All three strings go in as quoted literals.
  const std::string function = "window[" + Quoted(initData_.pageFunctionName) + "]";
  const std::string script = "if (typeof " + function + " === 'function') " + function + "(" +
                             Quoted(name) + "," + Quoted(data) + ");";
  // Nothing waits for the script to run, so its result and any script error go unseen. true only
  // means a view existed.
  webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

bool WebViewDelegate::showView(bool visible) {
  if (webView_ == nullptr) return false;
  // The flag is kept so that a view rebuilt by makeView keeps the same visibility.
  visible_ = visible;
  gtk_widget_set_visible(GTK_WIDGET(webView_), visible ? TRUE : FALSE);
  return true;
}

void WebViewDelegate::resizeView(int x, int y, int width, int height) {
  if (webView_ == nullptr) return;
  // The held geometry is reused when makeView rebuilds the view. The view moves only inside a
  // GtkFixed parent.
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  gtk_widget_set_size_request(GTK_WIDGET(webView_), width, height);
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(webView_)))
    if (GTK_IS_FIXED(parent)) gtk_fixed_move(GTK_FIXED(parent), GTK_WIDGET(webView_), x, y);
}

void WebViewDelegate::setAuthProxy(const std::string& user, const std::string& password) {
  HTMLViewProxyManager& proxies = HTMLViewProxyManager::getHTMLViewProxyManagerInstance();
  // The credentials are held by the shared manager, not by the delegate, so they outlive any one
  // view. The current view, if any, is listed with the manager again.
  proxies.setProxyCredentials(user, password);
  if (webView_ != nullptr) proxies.addWebViewReference(webView_);
}

std::string WebViewDelegate::currentUrl() const {
  return webView_ != nullptr ? Text(webkit_web_view_get_uri(webView_)) : "";
}

void WebViewDelegate::invokeFromPage(void* value) {
  auto* arguments = static_cast<JSCValue*>(value);
  // Anything but the array the bridge posts is ignored without a log.
  if (!jsc_value_is_array(arguments)) return;
  JSCValue* length = jsc_value_object_get_property(arguments, "length");
  const int count = jsc_value_to_int32(length);
  g_object_unref(length);
  std::string method, first, second;
  // A call with no name, or with a name that is not text, is dropped silently.
  if (count < 1 || !ArgumentAt(arguments, count, 0, method)) return;
  // A missing argument reads as ""; a call with one that is no text is dropped.
  if (!ArgumentAt(arguments, count, 1, first) || !ArgumentAt(arguments, count, 2, second)) {
    LogComponent(kivo::WARN, kComponent, "",
                 "Ignoring the page's call of %s: an argument is no text", method.c_str());
    return;
  }
  // For example, obj[pageMethodName]('open','x') arrives as [pageMethodName,'open','x'] and
  // becomes pageMessage("open","x"). Arguments after the third are never read.
  if (method == initData_.pageMethodName) {
    if (initData_.pageMessage) initData_.pageMessage(first, second);
    return;
  }
  // A log function writes only its first argument. A method that matches nothing is ignored.
  for (const LogFunction& function : kLogFunctions)
    if (method == function.name) LogComponent(function.level, "JS", "", "%s", first.c_str());
}

void WebViewDelegate::loadChanged(int loadEvent) {
  // A new load clears the failure flag, so its finish can be reported again.
  if (loadEvent == WEBKIT_LOAD_STARTED) pageFailed_ = false;
  if (loadEvent == WEBKIT_LOAD_STARTED || loadEvent == WEBKIT_LOAD_REDIRECTED) {
    // A page of the other route: it loads again in a view of that route.
    const std::string url = currentUrl();
    if (routeFor(url) != route_) {
      moveRouteSoon(url);
      return;
    }
  }
  // A finish that follows a reported failure gives no loadComplete.
  if (loadEvent != WEBKIT_LOAD_FINISHED || pageFailed_) return;
  // The status check comes first, so a finished page with status 404 gets loadError and then
  // loadComplete.
  reportPageStatus();
  if (initData_.loadComplete) initData_.loadComplete(currentUrl());
}

void WebViewDelegate::reportPageStatus() {
  // loadChanged and resourceFinished both call this. The flag keeps the page to one report, and
  // resourceStarted resets it for each new main resource.
  if (pageStatusReported_ || webView_ == nullptr) return;
  WebKitWebResource* page = webkit_web_view_get_main_resource(webView_);
  WebKitURIResponse* response = page != nullptr ? webkit_web_resource_get_response(page) : nullptr;
  if (response == nullptr) return;
  const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
  const std::string url = Text(webkit_uri_response_get_uri(response));
  // For example, 404 with a URL is reported once as other failure, code 404; 200, 302 or 400 stop
  // here.
  if (status < kFirstReportedStatus || url.empty()) return;
  pageStatusReported_ = true;
  if (initData_.loadError) initData_.loadError(HtmlViewInitData::kOtherFailure, url, status);
}

bool WebViewDelegate::loadFailed(const std::string& url, int kind, int code) {
  // Marks the page as failed, so the later finished event does not call loadComplete.
  pageFailed_ = true;
  // A cancellation was reported as the page resource's failure.
  if (code != HtmlViewInitData::kCodeCancelled && initData_.loadError)
    initData_.loadError(kind, url, code);
  // The page shows what the failure means; WebKit's own error page would not.
  return true;
}

void WebViewDelegate::resourceStarted(void* resource) {
  // Every resource passes through here. The main one is remembered by pointer, so later signals
  // can tell the page from its sub-resources.
  if (resource == webkit_web_view_get_main_resource(webView_)) {
    mainResource_ = resource;
    pageStatusReported_ = false;
  }
  // These per-resource handlers are removed in OnResourceFailed or resourceFinished.
  g_signal_connect(resource, "failed", G_CALLBACK(OnResourceFailed), this);
  g_signal_connect(resource, "finished", G_CALLBACK(OnResourceFinished), this);
}

void WebViewDelegate::resourceFailed(void* resource, int kind, int code) {
  // The page's own failure comes through load-failed, except its cancellation
  // by a new load, which WebKit reports on the resource only.
  if (resource == mainResource_ && code != HtmlViewInitData::kCodeCancelled) return;
  const std::string url =
      Text(webkit_web_resource_get_uri(static_cast<WebKitWebResource*>(resource)));
  // A sub-resource failure, or the page's cancellation, is a warning naming the current page and
  // the failing URL. A resource without a URL is skipped.
  if (!url.empty() && initData_.loadWarning) initData_.loadWarning(kind, currentUrl(), url, code);
}

void WebViewDelegate::resourceFinished(void* value) {
  auto* resource = static_cast<WebKitWebResource*>(value);
  // The resource is done, so both of its handlers are removed.
  g_signal_handlers_disconnect_by_data(resource, this);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  if (response == nullptr) return;
  const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
  if (status < kFirstReportedStatus) return;
  const std::string url = Text(webkit_uri_response_get_uri(response));
  const std::string page = currentUrl();
  const bool isPage = resource == mainResource_;
  // A sub-resource whose error status comes from a URL other than the page's is a warning. For
  // example, an image answering 404 gives loadWarning(other, page, imageUrl, 404). The main
  // resource goes through reportPageStatus. Any other resource with a URL is a load error for that
  // URL.
  if (!isPage && !page.empty() && !url.empty() && url != page) {
    if (initData_.loadWarning)
      initData_.loadWarning(HtmlViewInitData::kOtherFailure, page, url, status);
  } else if (isPage) {
    reportPageStatus();
  } else if (!url.empty() && initData_.loadError) {
    initData_.loadError(HtmlViewInitData::kOtherFailure, url, status);
  }
}

void WebViewDelegate::moveRoute() {
  // The idle source ends with this call, so it is cleared first and a later moveRouteSoon can
  // schedule a new one.
  routeMove_ = 0;
  const std::string url = routeMoveUrl_;
  routeMoveUrl_.clear();
  LogComponent(kivo::DEBUG, kComponent, "", "Loading %s in a view of its network route",
               url.c_str());
  // makeView releases the old view only on success, so after a failure the old view stays and the
  // URL is reported as a load error with code 0.
  if (!makeView(routeFor(url))) {
    if (initData_.loadError) initData_.loadError(HtmlViewInitData::kOtherFailure, url, 0);
    return;
  }
  // The new view's route now matches the URL, so the load goes ahead directly.
  webkit_web_view_load_uri(webView_, url.c_str());
}

void WebViewDelegate::webProcessTerminated() {
  const std::string url = currentUrl();
  LogComponent(kivo::ERROR, kComponent, "", "The web process of %s ended", url.c_str());
  // The view is not rebuilt or reloaded here; processGone decides what follows.
  if (initData_.processGone) initData_.processGone(url);
}
