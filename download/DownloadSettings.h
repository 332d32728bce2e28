#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "download/DLEInputStruct.h"
#include "download/DLEPrefStruct.h"
#include "download/HTTPHeader.h"

// The settings one download works from, made from the client's input when
// the download is initialised. Written before the download's threads start
// (and while it is paused); read by them. The Corvid flag is the exception:
// the HTTP layer may switch it off while jobs read it.
class DownloadSettings {
 public:
  DownloadSettings();
  DownloadSettings(const DownloadSettings&) = delete;
  DownloadSettings& operator=(const DownloadSettings&) = delete;

  // Builds the settings from `input` alone, nothing of an earlier input
  // kept; false (logged) for an empty URL, a port out of range, or no usable
  // file name in the input or the URL.
  [[nodiscard]] bool initFromInput(const DLEInputStruct& input);
  // Applies preferences with their clamps and rebuilds the header list.
  // Always true.
  bool applyPreferences(const DLEPrefStruct& preferences);
  // The header list again from the preferences' header map alone, dropping
  // headers a start added.
  void rebuildHeaders();
  // Splits `url` into host, port, path, file name and part-file name (the
  // name from the path before any query); false for a port that is not 1
  // to 65535.
  [[nodiscard]] bool parseUrl(const std::string& url);

  bool corvidDownload() const { return corvidDownload_.load(); }
  void switchCorvidDownloadOff() { corvidDownload_.store(false); }

  // Preferences as applied (threads 12 until preferences say otherwise).
  DLEPrefStruct prefs;
  // Downloader threads of the current start: the preferred count, at most
  // one per job; set by each start, so it never becomes a preference.
  uint64_t downloaderThreads;
  std::string folder;        // the target folder followed by "/", or empty
  std::string partFileName;  // file name + ".txpdownload"
  std::string fileName;
  std::string url;
  std::string host;  // without the port
  std::string path;  // after the first "/" following the host, query included
  std::string userAgent;
  std::string referer;
  uint64_t port;
  bool secure;  // the scheme is exactly "https"
  bool resumeData;
  bool threadControl;
  bool singleStream;  // in effect
  bool freshDownload;
  bool noRetryOnSpecificHttpErrors;
  uint64_t maxRetryAfter;  // seconds
  // The preferences' header map, in its order.
  std::vector<HTTPHeader> headers;

 private:
  // Every field as in fresh settings.
  void restoreDefaults();

  std::atomic<bool> corvidDownload_{false};
};
