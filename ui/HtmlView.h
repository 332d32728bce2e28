#pragma once

#include <memory>
#include <string>

#include "ui/HtmlViewInitData.h"

class WebViewDelegate;

// One web view of the interface and the JavaScript bridge to its page. Each
// operation answers false, or does nothing, while the view was not created.
//
// Threads: main thread only (the mediator hands its calls there).
class HtmlView {
 public:
  HtmlView();
  // Removes the view from its container and from the proxy manager.
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Makes the web view; true when it was made and, with a URL, its load started.
  [[nodiscard]] bool createHtmlView(const HtmlViewInitData& data);
  bool setUrl(const std::string& url);
  // The page's messageFromNative(name, data), without waiting for it.
  bool sendMessageToView(const std::string& name, const std::string& data);
  bool showView();
  bool hideView();
  // `y` counted down from the top of the container.
  void ResizeView(int width, int height, int x, int y);
  // Answers the proxy's challenges of every view with these.
  void setAuthProxy(const std::string& user, const std::string& password);
  // The view's WebKitWebView, for tests and the tester; null until created.
  void* getWebView() const;
  // The URL the view shows or loads; "" when none.
  std::string currentUrl() const;

 private:
  std::unique_ptr<WebViewDelegate> delegate_;
};
