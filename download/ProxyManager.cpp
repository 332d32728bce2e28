/*
 * Holds the current proxy dictionary behind a mutex. Each gProxyDict call reads the environment
 * again and swaps in a new shared dictionary only when the settings differ.
 */
#include "download/ProxyManager.h"

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

void ProxyManager::obtainProxySettings() {
  auto first = std::make_shared<const ProxyDictionary>(ProxyDictionary::fromEnvironment());
  std::lock_guard<std::mutex> hold(mutex_);
  dictionary_ = std::move(first);
}

void ProxyManager::proxyHasChanged() {
  // The environment is read before the lock is taken, so the lock is never held during the read.
  const ProxyDictionary now = ProxyDictionary::fromEnvironment();
  std::lock_guard<std::mutex> hold(mutex_);
  // Equal settings keep the same shared pointer, so a caller can compare pointers to tell whether
  // anything changed.
  if (dictionary_ && *dictionary_ == now) return;
  GDELogger::get().info("%s", "The proxy settings have changed");
  dictionary_ = std::make_shared<const ProxyDictionary>(now);
}

std::shared_ptr<const ProxyDictionary> ProxyManager::gProxyDict() {
  proxyHasChanged();
  std::lock_guard<std::mutex> hold(mutex_);
  return dictionary_;
}
