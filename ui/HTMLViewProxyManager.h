#pragma once

#include <mutex>
#include <string>
#include <vector>

// The proxy user name and password with which every web view answers its
// proxy's authentication challenges, and the list of live web views. The
// credentials are only ever given to a proxy that asks for them, never to a
// server: pages reached directly load in a network session of their own
// (WebViewRoutes). They live in memory only.
//
// Threads: any; one lock guards everything.
class HTMLViewProxyManager {
 public:
  // The process's manager; never destroyed.
  static HTMLViewProxyManager& getHTMLViewProxyManagerInstance();

  void setProxyCredentials(const std::string& user, const std::string& password);
  // False when no user name is held: the challenge then goes unanswered.
  bool getProxyCredentials(std::string& user, std::string& password) const;
  // Registers a live view once; a view registered twice is listed once.
  void addWebViewReference(const void* webView);
  // Unregisters the view; when the last one goes, the credentials go too.
  void removeWebViewReference(const void* webView);
  size_t webViewCount() const;

 private:
  HTMLViewProxyManager() = default;

  mutable std::mutex mutex_;
  std::string user_;                   // guarded by mutex_
  std::string password_;               // guarded by mutex_
  std::vector<const void*> webViews_;  // guarded by mutex_
};
