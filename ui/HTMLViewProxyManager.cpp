/*
 * Holds the shared proxy user name and password beside the list of registered web views, all under
 * one mutex. Removing the last registered view clears the credentials, so they last only while
 * some view is registered.
 */
#include "ui/HTMLViewProxyManager.h"

#include <algorithm>

HTMLViewProxyManager& HTMLViewProxyManager::getHTMLViewProxyManagerInstance() {
  // The instance is allocated once and never deleted, so it stays usable during static
  // destruction. Function-static initialization makes the first call thread-safe.
  static HTMLViewProxyManager* manager = new HTMLViewProxyManager();
  return *manager;
}

void HTMLViewProxyManager::setProxyCredentials(const std::string& user,
                                               const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_ = user;
  password_ = password;
}

bool HTMLViewProxyManager::getProxyCredentials(std::string& user, std::string& password) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (user_.empty()) return false;
  user = user_;
  password = password_;
  return true;
}

void HTMLViewProxyManager::addWebViewReference(const void* webView) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The linear search keeps each pointer listed once, so one remove undoes any number of adds of
  // the same view.
  if (std::find(webViews_.begin(), webViews_.end(), webView) == webViews_.end())
    webViews_.push_back(webView);
}

void HTMLViewProxyManager::removeWebViewReference(const void* webView) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find(webViews_.begin(), webViews_.end(), webView);
  // Removing a view that was never added changes nothing, and the credentials are kept.
  if (found == webViews_.end()) return;
  webViews_.erase(found);
  if (!webViews_.empty()) return;
  user_.clear();
  password_.clear();
}

size_t HTMLViewProxyManager::webViewCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return webViews_.size();
}
