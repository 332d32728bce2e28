#pragma once

#include <string>

#include "ui/HtmlViewInitData.h"
#include "ui/WebViewRoutes.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

// The WebKitGTK web view behind one HtmlView and its JavaScript bridge. A
// user script gives every page a script object (`window.JSObject`) whose
// calls post to a script-message handler; the program calls the page's
// function (`messageFromNative`) by evaluating a call of it. Loads, load
// failures, HTTP error statuses and the end of the web process are reported
// through the callbacks of the init data. A view loads each page in the web
// context of the page's network route (WebViewRoutes); when a page of the
// other route comes, the delegate moves to a new web view of that route, in
// the same place, with the same callbacks.
//
// Threads: main thread only; WebKit calls its signals there.
class WebViewDelegate {
 public:
  WebViewDelegate();
  ~WebViewDelegate();
  WebViewDelegate(const WebViewDelegate&) = delete;
  WebViewDelegate& operator=(const WebViewDelegate&) = delete;

  // False, logged, when the view cannot be made.
  [[nodiscard]] bool createWebView(const HtmlViewInitData& data);
  // Removes the view from its container and the proxy manager, and ends it.
  void deleteWebView();
  bool setUrl(const std::string& url);
  bool sendMessageToView(const std::string& name, const std::string& data);
  bool showView(bool visible);
  void resizeView(int x, int y, int width, int height);
  void setAuthProxy(const std::string& user, const std::string& password);
  void* getWebView() const { return webView_; }
  std::string currentUrl() const;

  // The page's call of a script object method: `arguments` as the page
  // passed them (a JSCValue array). Public for the signal handler.
  void invokeFromPage(void* arguments);
  // The signal handlers; public for their C trampolines.
  void loadChanged(int loadEvent);
  bool loadFailed(const std::string& url, int kind, int code);
  void resourceStarted(void* resource);
  void resourceFailed(void* resource, int kind, int code);
  void resourceFinished(void* resource);
  // Reports the current page's error status, once, whichever of its load's end
  // and its resource's end comes first.
  void reportPageStatus();
  void webProcessTerminated();
  // Loads the page that left the view's route in a view of its own route.
  void moveRoute();

 private:
  // Makes a web view of `route` in the current place and replaces the old one.
  bool makeView(WebViewRoutes::Route route);
  WebViewRoutes::Route routeFor(const std::string& url) const;
  void moveRouteSoon(const std::string& url);
  void releaseView();

  HtmlViewInitData initData_;
  WebKitWebView* webView_ = nullptr;  // owned by its container once placed; referenced here
  WebKitUserContentManager* contentManager_ = nullptr;  // owned
  WebViewRoutes::Route route_ = WebViewRoutes::Route::kDirect;
  unsigned routeMove_ = 0;    // the idle source of a pending move; 0 when none
  std::string routeMoveUrl_;  // the page that moves
  // Where the view sits in its container, and whether it shows.
  int x_ = 0, y_ = 0, width_ = -1, height_ = -1;
  bool visible_ = true;
  bool isDebugMode_ = false;
  bool pageFailed_ = false;
  bool pageStatusReported_ = false;  // the current page's error status went to loadError
  // The current page's own resource, compared only, never used: it may be gone.
  const void* mainResource_ = nullptr;  // the current main load failed: no completion for it
};
