#pragma once

#include <cstdint>
#include <map>
#include <string>

// The preferences of a download: inside DLEInputStruct, or given alone to
// the handle's setPreferences. DownloadSettings::applyPreferences applies
// them with their clamps (segment size 65,536..4,194,304 bytes; 1..15
// threads, or 1..50 with `adaptiveThreads`).
struct DLEPrefStruct {
  bool adaptiveThreads = false;  // the adaptive thread controller
  // Jobs read without pausing between reads and hand each segment to the
  // part file once complete; switched off for HTTPS through a proxy.
  bool corvidDownload = false;
  bool tailFirst = false;  // the last segments are queued first
  uint64_t bufferSize = 0x20000;
  std::string proxyUser;      // may be "domain\user"; empty keeps the earlier one
  std::string proxyPassword;  // empty keeps the earlier one
  uint64_t segmentSize = 0x200000;
  uint64_t threads = 0;                        // 0 or out of range keeps the earlier count
  uint64_t startAddress = 0;                   // first byte of a file part
  uint64_t bytesToDownload = 0;                // length of a file part; 0 means to the end
  bool singleStream = false;                   // one GET without ranges, no meta file
  bool gzip = true;                            // not carried into the settings, which keep true
  std::map<std::string, std::string> headers;  // extra request headers
  // 408, 429, 503 and 504 end the download instead of being retried.
  bool noRetryOnSpecificHttpErrors = false;
  uint64_t maxRetryAfter = 60;  // seconds; 0 counts as 60
  // false: `headers` are added to (or replace by name) the settings'
  // headers; true: the settings' headers become exactly `headers`.
  bool replaceHeaders = false;
};
