#pragma once

#include <memory>
#include <mutex>

#include "download/ProxyDictionary.h"

// The proxy settings one download sends its requests through. Nothing
// notifies a process of a change to its environment, so the settings are
// read again whenever a request asks for them: a change between requests is
// followed, and a request keeps the dictionary it was opened with. Proxy
// credentials are not kept here (they are the download's preferences).
// Any thread; a reader holds its own reference, so a refresh never releases
// a dictionary under it.
class ProxyManager {
 public:
  ProxyManager() { obtainProxySettings(); }
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  // Reads the first dictionary.
  void obtainProxySettings();
  // Reads the dictionary again, replacing the held one when it differs.
  void proxyHasChanged();
  // The current dictionary, after proxyHasChanged.
  std::shared_ptr<const ProxyDictionary> gProxyDict();

 private:
  std::mutex mutex_;  // guards dictionary_
  std::shared_ptr<const ProxyDictionary> dictionary_;
};
