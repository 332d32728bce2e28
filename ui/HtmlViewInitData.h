#pragma once

#include <functional>
#include <string>

// The description of one web view (HtmlView). Callbacks run on the main
// thread; an empty one is not wanted.
struct HtmlViewInitData {
  // Error kinds of the load callbacks.
  static constexpr int kCannotConnect = 1;  // the host could not be reached
  static constexpr int kOtherFailure = 2;   // any other failure, or an HTTP status of 401 or more
  // Codes of the load callbacks that are no HTTP status.
  static constexpr int kCodeCannotConnect = -1004;
  static constexpr int kCodeCannotFindHost = -1003;  // the host's name does not resolve
  static constexpr int kCodeCancelled = -999;
  static constexpr int kCodeUntrusted = -1202;  // the server's certificate does not verify

  // A page message: the page's JSObject.messageFromHtml(name, data).
  using PageMessage = std::function<void(const std::string& name, const std::string& data)>;
  // A frame finished loading `url`.
  using LoadComplete = std::function<void(const std::string& url)>;
  // The page itself failed: `code` is an HTTP status or one of the codes above.
  using LoadError = std::function<void(int kind, const std::string& url, int code)>;
  // A part of the page failed, or a load was cancelled.
  using LoadWarning = std::function<void(int kind, const std::string& pageUrl,
                                         const std::string& failingUrl, int code)>;
  // The web process showing the page ended; the view is blank until loaded again.
  using ProcessGone = std::function<void(const std::string& url)>;

  // The container the view is placed in (a GtkFixed); not owned. None: the
  // view is made but shown nowhere.
  void* parentView = nullptr;
  // Loaded at creation when not empty.
  std::string url;
  bool initiallyVisible = true;
  // Nothing the pages store (cookies, caches) outlives the process.
  bool privateBrowsing = true;
  PageMessage pageMessage;
  LoadComplete loadComplete;
  LoadError loadError;
  LoadWarning loadWarning;
  ProcessGone processGone;
  std::string scriptObjectName = "JSObject";
  std::string pageMethodName = "messageFromHtml";
  std::string pageFunctionName = "messageFromNative";
  std::string proxyUser;
  std::string proxyPassword;
};
