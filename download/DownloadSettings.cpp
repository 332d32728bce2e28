/*
 * Turns the client's input into one download's settings. initFromInput resets every field through
 * restoreDefaults, then applies the preferences: thread count and segment size are clamped,
 * headers are merged or replaced, and the header list is rebuilt. It then splits the URL with
 * parseUrl, lets a target name replace the URL's file name, and refuses a name that fails
 * UsableFileName. The Corvid flag is kept twice: in prefs, and in the atomic corvidDownload_,
 * which the HTTP layer may switch off while jobs read it.
 */
#include "download/DownloadSettings.h"

#include "download/DLEFileUtils.h"
#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

// Segment sizes are held between these bounds: 0x10000 is 64 KiB and 0x400000 is 4 MiB.
constexpr uint64_t kMinSegmentSize = 0x10000;
constexpr uint64_t kMaxSegmentSize = 0x400000;
// Without adaptive threads, a count outside 1 to 15 keeps the previous one, which is 12 after
// restoreDefaults; with them, a count outside 1 to 50 becomes 40.
constexpr uint64_t kDefaultThreads = 12;
constexpr uint64_t kMaxThreads = 15;
constexpr uint64_t kMaxAdaptiveThreads = 50;
constexpr uint64_t kDefaultAdaptiveThreads = 40;
constexpr char kPartFileExtension[] = ".txpdownload";
constexpr char kDefaultUserAgent[] = "Quorvane";
constexpr char kDefaultReferer[] = "Oravo.referer";

// The %llu log formats need unsigned long long, whatever type uint64_t is on the platform.
unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// A name the part file and the finished file may take inside the target
// folder: not empty, no "/" or NUL, not "." or "..".
bool UsableFileName(const std::string& name) {
  // The two-character string is built with its length so the NUL is one of the searched
  // characters; a plain literal would end at the NUL and search only for "/".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

DownloadSettings::DownloadSettings() { restoreDefaults(); }

void DownloadSettings::restoreDefaults() {
  prefs = DLEPrefStruct();
  prefs.threads = kDefaultThreads;
  downloaderThreads = kDefaultThreads;
  folder.clear();
  partFileName.clear();
  fileName.clear();
  url.clear();
  host.clear();
  path.clear();
  userAgent.clear();
  referer.clear();
  port = 80;
  secure = false;
  resumeData = true;
  threadControl = true;
  singleStream = false;
  freshDownload = true;
  noRetryOnSpecificHttpErrors = false;
  maxRetryAfter = 60;
  headers.clear();
  corvidDownload_.store(false);
}

bool DownloadSettings::applyPreferences(const DLEPrefStruct& p) {
  kivo::Logger& log = GDELogger::get();
  prefs.adaptiveThreads = p.adaptiveThreads;
  if (p.adaptiveThreads) {
    log.info("%s", "Using New Adaptive Algorithm");
    prefs.threads =
        p.threads >= 1 && p.threads <= kMaxAdaptiveThreads ? p.threads : kDefaultAdaptiveThreads;
  } else if (p.threads >= 1 && p.threads <= kMaxThreads) {
    prefs.threads = p.threads;
  }
  prefs.corvidDownload = p.corvidDownload;
  // A later preference without the Corvid flag switches it off again, in prefs and in the atomic
  // alike.
  corvidDownload_.store(p.corvidDownload);
  prefs.tailFirst = p.tailFirst;
  prefs.bufferSize = p.bufferSize;
  // An empty proxy user or password keeps the earlier one, so a later preference cannot clear
  // them.
  if (!p.proxyUser.empty()) prefs.proxyUser = p.proxyUser;
  if (!p.proxyPassword.empty()) prefs.proxyPassword = p.proxyPassword;
  // Example: a segment size of 0 becomes 0x10000 and 0x400001 becomes 0x400000; the bounds
  // themselves stay as given.
  if (p.segmentSize < kMinSegmentSize) {
    log.trace(
        "preference segment size (%llu) is less than the minimum value and hence setting "
        "the minimum value (%llu) now",
        ull(p.segmentSize), ull(kMinSegmentSize));
    prefs.segmentSize = kMinSegmentSize;
  } else if (p.segmentSize > kMaxSegmentSize) {
    log.trace(
        "preference segment size (%llu) is more than the maximum value and hence setting "
        "the maximum value (%llu) now",
        ull(p.segmentSize), ull(kMaxSegmentSize));
    prefs.segmentSize = kMaxSegmentSize;
  } else {
    prefs.segmentSize = p.segmentSize;
  }
  prefs.startAddress = p.startAddress;
  prefs.bytesToDownload = p.bytesToDownload;
  prefs.singleStream = p.singleStream;
  // Replacing takes the new map as it is, so an empty map drops every header; merging overwrites a
  // name already present and adds the rest.
  if (p.replaceHeaders) {
    prefs.headers = p.headers;
  } else {
    for (const auto& [name, value] : p.headers) prefs.headers[name] = value;
  }
  prefs.noRetryOnSpecificHttpErrors = p.noRetryOnSpecificHttpErrors;
  prefs.maxRetryAfter = p.maxRetryAfter;
  prefs.replaceHeaders = p.replaceHeaders;
  rebuildHeaders();
  return true;
}

void DownloadSettings::rebuildHeaders() {
  headers.clear();
  for (const auto& [name, value] : prefs.headers) headers.push_back({name, value});
}

// Without "://" the whole text is host and path and the scheme stays empty, which gives port 80.
// Host, path and file names are already written when a bad port makes this return false.
bool DownloadSettings::parseUrl(const std::string& text) {
  std::string scheme, rest = text;
  if (const size_t mark = text.find("://"); mark != std::string::npos) {
    scheme = text.substr(0, mark);
    rest = text.substr(mark + 3);
  }
  const size_t slash = rest.find('/');
  std::string hostPart = rest.substr(0, slash);
  path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // The port follows the last ":" of the host part, past a bracketed IPv6
  // address.
  std::string portText;
  const size_t bracket = hostPart.rfind(']');
  const size_t colon = hostPart.rfind(':');
  // Example: in "[::1]:9000" the last ":" lies after the "]", so the port text is "9000" and the
  // host "[::1]"; in "[::1]" the last ":" lies inside the brackets and no port is taken.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    portText = hostPart.substr(colon + 1);
    hostPart.resize(colon);
  }
  host = hostPart;
  // The query names no file: "a.zip?sig=x/y" is a.zip.
  const std::string filePath = path.substr(0, path.find_first_of("?#"));
  const size_t lastSlash = filePath.rfind('/');
  // A path ending in "/" gives an empty file name, which initFromInput refuses unless the input
  // names a target.
  fileName = lastSlash == std::string::npos ? filePath : filePath.substr(lastSlash + 1);
  partFileName = fileName + kPartFileExtension;
  // The scheme is compared as written: "HTTPS" is not secure and gets port 80.
  secure = scheme == "https";
  port = secure ? 443 : 80;
  if (!portText.empty()) {
    const uint64_t number = DLEFileUtils::leadingNumber(portText);
    // A port text whose leading number is 0, as in ":0", or above 65535, as in ":70000", is
    // refused.
    if (number == 0 || number > 65535) {
      GDELogger::get().error("", "invalid port in the url passed to GDE - %s", text.c_str());
      return false;
    }
    port = number;
  }
  return true;
}

bool DownloadSettings::initFromInput(const DLEInputStruct& input) {
  kivo::Logger& log = GDELogger::get();
  // Starting from defaults keeps nothing of an earlier input; the result of applyPreferences is
  // not checked, since it is always true.
  restoreDefaults();
  applyPreferences(input.prefs);
  if (input.serverFullPath.empty()) {
    log.error("", "%s", "ERROR: serverfullpath is empty in input structure of DLE");
    return false;
  }
  if (!parseUrl(input.serverFullPath)) return false;
  if (input.targetFileName.empty() && fileName.empty()) {
    log.trace(
        "target file name is not specified and no file name is detected in the url passed "
        "to GDE - %s",
        input.serverFullPath.c_str());
    return false;
  }
  url = input.serverFullPath;
  // Only a non-empty folder gets the "/", so with no folder the finished file's path is the bare
  // file name.
  folder = input.targetDirectory.empty() ? "" : input.targetDirectory + "/";
  if (!input.targetFileName.empty()) {
    fileName = input.targetFileName;
    partFileName = fileName + kPartFileExtension;
  }
  // The part file and the finished file must stay inside the target folder.
  if (!UsableFileName(fileName)) {
    // Example: the target name "../a.zip" contains "/", and a URL ending in "/x/.." yields the
    // name "..": both are refused here.
    log.error("", "the target file name is not a plain file name - %s", fileName.c_str());
    return false;
  }
  resumeData = input.resumeData;
  threadControl = input.threadControl;
  userAgent = input.userAgent.empty() ? kDefaultUserAgent : input.userAgent;
  referer = input.referer.empty() ? kDefaultReferer : input.referer;
  return true;
}
