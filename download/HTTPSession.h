#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "download/ProxyManager.h"

class DownloadSettings;

// The HTTP context every transfer of one download receives: its proxy
// settings and the last "Set-Cookie" value a response carried. Any thread.
class HTTPSession {
 public:
  explicit HTTPSession(DownloadSettings* settings) : settings_(settings) {}
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  // None until the download is initialised; replaced when a paused download
  // resumes, so that the proxy settings are read again.
  std::shared_ptr<ProxyManager> proxyManager() const;
  void setProxyManager(std::shared_ptr<ProxyManager> manager);
  std::string cookie() const;
  void setCookie(const std::string& value);
  DownloadSettings* settings() const { return settings_; }  // not owned

 private:
  mutable std::mutex mutex_;  // guards proxyManager_ and cookie_
  std::shared_ptr<ProxyManager> proxyManager_;
  std::string cookie_;
  DownloadSettings* const settings_;
};
