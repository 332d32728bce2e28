/*
 * Each accessor takes the one mutex, so a caller on any thread gets either the old value or the
 * new one whole. The getters return copies, and the shared_ptr keeps a replaced proxy manager
 * alive for anyone still holding it.
 */
#include "download/HTTPSession.h"

std::shared_ptr<ProxyManager> HTTPSession::proxyManager() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return proxyManager_;
}

void HTTPSession::setProxyManager(std::shared_ptr<ProxyManager> manager) {
  std::lock_guard<std::mutex> hold(mutex_);
  proxyManager_ = std::move(manager);
}

std::string HTTPSession::cookie() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cookie_;
}

void HTTPSession::setCookie(const std::string& value) {
  std::lock_guard<std::mutex> hold(mutex_);
  cookie_ = value;
}
