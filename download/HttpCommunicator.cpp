/*
 * Runs HTTP transfers for the download engine over an HttpStream: a HEAD for the remote size, a
 * GET for a whole file or one byte range, and a two-byte probe that tells whether the server
 * honours ranges. init binds the session and settings. sendGet opens and sends the request once,
 * and downloadRemainingData is then called again and again; each call pumps the stream for up to
 * ten one-second slices and checks the response once before handing bytes over. beginUse and
 * endUse mark a reader under lock_, so closeConnection can interrupt the stream and wait for the
 * reader to leave before releasing it. Failures are stored in lastError_, mostly mapped through
 * HttpErrorMapping.
 */
#include "download/HttpCommunicator.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "download/ContentRange.h"
#include "download/DleErrorHandler.h"
#include "download/DownloadSettings.h"
#include "download/GDELogger.h"
#include "download/HTTPSession.h"
#include "download/HttpErrorMapping.h"
#include "foundation/logging/KivoLogger.h"

namespace DLEHTTPCommunicator {

namespace {

using Clock = std::chrono::steady_clock;

// One read step waits for news in slices of a second, at most ten of them.
constexpr int kSliceMs = 1000;
// Ten slices mean that one read call on a silent connection returns after about 10 s with nothing
// read.
constexpr int kReadSlices = 10;
// How long opening a GET waits for its request to go out; a slower
// connection goes on at the first read.
constexpr int kSendBudgetMs = 1000;
// A HEAD is read whole; one that has not ended by then fails as a time-out.
constexpr auto kHeadTimeout = std::chrono::seconds(60);
// A proxy's challenge is answered twice at most.
constexpr int kMaxCredentialRounds = 2;
// closeConnection waits this long (about 30 minutes) for a reader to leave;
// a reader notices the cancellation within one slice.
constexpr auto kCloseWaitStep = std::chrono::milliseconds(100);
constexpr int kCloseWaitSteps = 18002;
// The byte-range probe: how long it waits for its byte, how often it looks,
// the pause before a retry, and when it stops retrying (five requests, or
// 121 seconds).
constexpr auto kProbeByteWait = std::chrono::seconds(6);
constexpr auto kProbePoll = std::chrono::milliseconds(10);
constexpr auto kProbeRetryPause = std::chrono::milliseconds(100);
constexpr int kProbeMaxRetries = 3;
constexpr auto kProbeMaxTime = std::chrono::seconds(121);

// -1 marks a character that is not a hex digit; Unescape uses it to leave a malformed escape
// alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes every well-formed percent escape.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A % followed by two hex digits becomes that byte, so "a%20b" gives "a b". A % followed by
    // fewer than two characters, or by non-hex ones, is kept as it is.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Escapes what may not stand in a URL as it is: controls, space, bytes
// beyond ASCII and " < > \ ^ ` { | }, and "%" unless `keepEscapes`.
std::string Escape(const std::string& text, bool keepEscapes = false) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // u > 0x20 excludes space and the controls, and u < 0x7f excludes DEL and every byte beyond
    // ASCII. A space therefore becomes "%20", and "%" becomes "%25" unless keepEscapes is set.
    const bool plain = u > 0x20 && u < 0x7f &&
                       std::string("\"<>\\^`{|}").find(c) == std::string::npos &&
                       (keepEscapes || c != '%');
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0f];
    }
  }
  return out;
}

// The scheme of a proxy's challenges to answer, strongest first; false when
// none is one the HTTP library can answer.
bool ChallengeScheme(const std::vector<std::string>& challenges, HttpStream::ProxyScheme& scheme) {
  const std::pair<const char*, HttpStream::ProxyScheme> order[] = {
      {"ntlm", HttpStream::ProxyScheme::kNTLM},
      {"digest", HttpStream::ProxyScheme::kDigest},
      {"basic", HttpStream::ProxyScheme::kBasic},
      {"negotiate", HttpStream::ProxyScheme::kNegotiate}};
  // The loop runs over the schemes first, so the order of preference decides, not the order in
  // which the proxy sent its challenges.
  for (const auto& [name, value] : order) {
    for (const std::string& challenge : challenges) {
      // Only the first word of each challenge is compared, ignoring case, so "Digest realm=x"
      // matches digest.
      std::string word = challenge.substr(0, challenge.find(' '));
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (word == name) {
        scheme = value;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

HttpCommunicator::HttpCommunicator(HTTPSession* session, DownloadSettings* settings)
    : session_(session), settings_(settings) {
  lock_.init();
}

// The stream is released under lock_ before the lock is destroyed.
HttpCommunicator::~HttpCommunicator() {
  replaceStream(nullptr);
  lock_.destroy();
}

std::string HttpCommunicator::requestUrl(const DownloadSettings& settings, const std::string& host,
                                         const std::string& path) {
  std::string url = settings.secure ? "https://" : "http://";
  url += host.empty() ? settings.host : host;
  // A default port (443 for https, 80 for http) is left out of the URL.
  if (!(settings.secure ? settings.port == 443 : settings.port == 80))
    url += ":" + std::to_string(settings.port);
  const std::string& whole = path.empty() ? settings.path : path;
  const size_t mark = whole.find('?');
  url += "/" + whole.substr(0, mark);
  // The query goes as given: a signed address's escapes are part of what
  // was signed.
  const std::string query = mark == std::string::npos ? "" : whole.substr(mark);
  return Escape(Unescape(url)) + Escape(query, true);
}

bool HttpCommunicator::init(HTTPSession* session, DownloadSettings* settings) {
  // Calls after the first do nothing until closeConnection clears initialised_; the probe's
  // retries rely on that pairing.
  if (initialised_) return true;
  if (session == nullptr || settings == nullptr) {
    setError(DLE_KIND_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  session_ = session;
  settings_ = settings;
  // Any old stream is dropped and cancellation is cleared, so a communicator closed by
  // closeConnection can be used again.
  replaceStream(nullptr);
  {
    std::lock_guard<EngineMutex> hold(lock_);
    cancelled_ = false;
    reading_ = false;
  }
  requestSent_ = false;
  host_ = settings->host;
  path_ = settings->path;
  initialised_ = true;
  return true;
}

void HttpCommunicator::setError(int32_t kind, int64_t code, const std::string& message) {
  lastError_ = DleErrorEvent();
  lastError_.kind = kind;
  lastError_.code = code;
  lastError_.message = message;
}

bool HttpCommunicator::beginUse() {
  std::lock_guard<EngineMutex> hold(lock_);
  // Once closeConnection has started, no new use may begin.
  if (cancelled_) return false;
  reading_ = true;
  return true;
}

void HttpCommunicator::endUse() {
  std::lock_guard<EngineMutex> hold(lock_);
  reading_ = false;
  // This wakes closeConnection, which may be waiting for reading_ to clear.
  idle_.notify_all();
}

void HttpCommunicator::replaceStream(std::unique_ptr<HttpStream> stream) {
  // old is declared before the guard, so the replaced stream is destroyed after lock_ is released.
  std::unique_ptr<HttpStream> old;
  std::lock_guard<EngineMutex> hold(lock_);
  old = std::move(stream_);
  stream_ = std::move(stream);
  // A stream opened after a cancellation (an answer to a proxy's challenge)
  // must not keep its reader waiting either.
  if (cancelled_ && stream_) stream_->interrupt();
}

bool HttpCommunicator::openRequest(const char* method, const std::string& path, bool ranged,
                                   uint64_t first, uint64_t last) {
  // Each open resets all state that belongs to a response: the credential rounds, the check flag,
  // the status and the headers.
  request_ = HttpStream::Request();
  request_.method = method;
  request_.url = requestUrl(*settings_, host_, path);
  request_.headers.push_back({"User-Agent", settings_->userAgent});
  // The range is inclusive on both ends, so bytes=0-99 asks for 100 bytes.
  if (ranged)
    request_.headers.push_back(
        {"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)});
  request_.headers.insert(request_.headers.end(), settings_->headers.begin(),
                          settings_->headers.end());
  // The proxy is chosen for the settings' scheme and host, and only once the session holds a
  // manager.
  if (const std::shared_ptr<ProxyManager> manager = session_->proxyManager()) {
    if (const auto proxies = manager->gProxyDict())
      request_.proxy = proxies->proxyFor(settings_->secure, settings_->host);
  }
  credentialRounds_ = 0;
  responseChecked_ = false;
  status_ = 0;
  responseHeaders_.clear();
  auto stream = std::make_unique<HttpStream>();
  if (!stream->open(request_)) {
    replaceStream(nullptr);
    setError(DLE_KIND_HTTP_FAILURE, 0, "The HTTP library could not set up the request.");
    return false;
  }
  replaceStream(std::move(stream));
  return true;
}

HttpCommunicator::Wait HttpCommunicator::pumpForNews(int slices) {
  for (int i = 0; i < slices; ++i) {
    // Returns as soon as one slice brings data or an interrupt, and returns kNothing only after
    // all its slices pass silently.
    switch (stream_->pump(kSliceMs)) {
      case HttpStream::Progress::kInterrupted:
        GDELogger::get().trace("kCFRunLoopRunHandledSource %x, isDownloadCancelled = %d", 0, 1);
        return Wait::kCancelled;
      case HttpStream::Progress::kSome:
        return Wait::kNews;
      case HttpStream::Progress::kNone:
        break;
    }
  }
  return Wait::kNothing;
}

void HttpCommunicator::mapStreamFailure() {
  // When no stream has failed, for example a HEAD past its deadline, the error is reported as
  // POSIX ETIMEDOUT.
  HttpErrorMapping::StreamError error{HttpErrorMapping::Domain::kPOSIX, ETIMEDOUT};
  if (stream_ && stream_->failed())
    error = HttpErrorMapping::fromLibraryResult(stream_->result(), stream_->osErrno());
  GDELogger::get().trace(
      "downloadRemainingData: StreamError %d, bytesRead %d, myErr.error %lld, "
      "myErr.domain %d",
      1, 0, static_cast<long long>(error.code), static_cast<int>(error.domain));
  lastError_ = HttpErrorMapping::handleStreamError(error);
}

bool HttpCommunicator::proxyChallengeToAnswer() const {
  // Only a 407 is answered, and only while fewer than two rounds have been used and a proxy user
  // is set. Any other 407 goes on to the ordinary status mapping.
  return stream_->responseReady() && stream_->status() == 407 &&
         credentialRounds_ < kMaxCredentialRounds && !settings_->prefs.proxyUser.empty();
}

bool HttpCommunicator::applyCredentials() {
  kivo::Logger& log = GDELogger::get();
  HttpStream::ProxyScheme scheme = HttpStream::ProxyScheme::kBasic;
  if (!ChallengeScheme(stream_->headers().values("Proxy-Authenticate"), scheme)) {
    lastError_ = HttpErrorMapping::handleStreamError(
        {HttpErrorMapping::Domain::kHTTP, HttpErrorMapping::kAuthenticationTypeUnsupported});
    return false;
  }
  if (settings_->secure && settings_->corvidDownload()) {
    log.trace("%s",
              "Switching CorvidDownload to Off as we are downloading over HTTPS and proxy is "
              "available");
    settings_->switchCorvidDownloadOff();
  }
  // "domain\user": only a scheme with account domains takes the domain.
  std::string user = settings_->prefs.proxyUser;
  if (const size_t backslash = user.find('\\');
      backslash != std::string::npos && scheme != HttpStream::ProxyScheme::kNTLM)
    user = user.substr(backslash + 1);
  request_.proxyCredentials = true;
  request_.proxyScheme = scheme;
  request_.proxyUser = user;
  request_.proxyPassword = settings_->prefs.proxyPassword;
  ++credentialRounds_;
  // The new response has to go through the status and range checks again.
  responseChecked_ = false;
  auto stream = std::make_unique<HttpStream>();
  if (!stream->open(request_)) {
    replaceStream(nullptr);
    setError(DLE_KIND_HTTP_FAILURE, 0, "The HTTP library could not set up the request.");
    log.trace("%s", "Inside checkAuthFailAndRetry: AuthError");
    return false;
  }
  replaceStream(std::move(stream));
  return true;
}

bool HttpCommunicator::parseHeadersAndSaveCookies() {
  status_ = stream_->status();
  responseHeaders_ = stream_->headers();
  // The status is mapped first, so an error status fails even when headers are present; only a
  // good status with no headers at all counts as unparsable.
  const HttpErrorMapping::StatusRules rules{
      settings_->singleStream, settings_->noRetryOnSpecificHttpErrors, settings_->maxRetryAfter};
  const DleErrorEvent event =
      HttpErrorMapping::mapHttpStatus(status_, responseHeaders_.value("Retry-After"), rules);
  if (event.kind != DLE_KIND_NONE) {
    lastError_ = event;
    return false;
  }
  if (responseHeaders_.empty()) {
    GDELogger::get().trace("%s", "parseHeadersAndSaveCookies : No headers found!");
    lastError_ = HttpErrorMapping::handleStreamError(
        {HttpErrorMapping::Domain::kHTTP, HttpErrorMapping::kUnparsable});
    return false;
  }
  // A Set-Cookie value replaces the session's cookie, which every transfer of the download shares.
  if (const std::string cookie = responseHeaders_.value("Set-Cookie"); !cookie.empty())
    session_->setCookie(cookie);
  return true;
}

bool HttpCommunicator::rangeAsAsked() {
  // Only GETs sent with enforcement are checked here; the probe sends without it and judges its
  // answer in probeAnswered.
  if (!rangeEnforced_) return true;
  if (status_ != 206) {
    setError(DLE_KIND_UNPARSABLE_RESPONSE, status_,
             "The server did not answer the byte range asked for.");
    return false;
  }
  const auto range = ContentRange::parse(responseHeaders_.value("Content-Range"));
  // For example, asking for 100-199 accepts only Content-Range "bytes 100-199/..." with a
  // satisfied range.
  if (!range || !range->satisfied || range->first != rangeStart_ || range->last != rangeEnd_) {
    setError(DLE_KIND_UNPARSABLE_RESPONSE, status_,
             "The server answered another byte range than the one asked for.");
    return false;
  }
  // A body longer than its range never ends where the segment does: the
  // reader would wait for bytes that are not the segment's, or lose them.
  uint64_t length = 0;
  // A missing or unparsable Content-Length is let through; for 100-199 a given length has to be
  // exactly 100.
  if (HttpResponseHeaders::parseContentLength(responseHeaders_.value("Content-Length"), length) &&
      length != rangeEnd_ - rangeStart_ + 1) {
    setError(DLE_KIND_UNPARSABLE_RESPONSE, status_,
             "The length of the server's answer is not that of the byte range asked for.");
    return false;
  }
  return true;
}

bool HttpCommunicator::awaitHeadResponse() {
  // The 60 s counts from the first wait and is not reset when a proxy challenge is answered.
  const Clock::time_point deadline = Clock::now() + kHeadTimeout;
  while (true) {
    while (!stream_->finished()) {
      if (Clock::now() >= deadline) {
        mapStreamFailure();
        return false;
      }
      // An interrupted pump returns without setting lastError_.
      if (stream_->pump(kSliceMs) == HttpStream::Progress::kInterrupted) return false;
    }
    if (!stream_->responseReady()) {
      mapStreamFailure();
      return false;
    }
    if (!proxyChallengeToAnswer()) return true;
    if (!applyCredentials()) return false;
  }
}

bool HttpCommunicator::sendHead(const std::string& path) {
  if (!beginUse()) return false;
  const bool responded = openRequest("HEAD", path, false, 0, 0) && awaitHeadResponse();
  // headStatusOk_ records whether the status was acceptable; the return value only tells whether a
  // response arrived.
  if (responded) headStatusOk_ = parseHeadersAndSaveCookies();
  endUse();
  return responded;
}

bool HttpCommunicator::getRemoteFileSize(uint64_t& size) {
  size = 0;
  if (!initialised_) {
    setError(DLE_KIND_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  if (!sendHead(settings_->path) || !headStatusOk_) return false;
  // A missing or unparsable Content-Length gives a size of 0 and still counts as success.
  if (!HttpResponseHeaders::parseContentLength(responseHeaders_.value("Content-Length"), size))
    size = 0;
  return true;
}

bool HttpCommunicator::createAndSendRequest(const std::string& path) {
  if (!initialised_) {
    setError(DLE_KIND_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  return sendHead(path);
}

bool HttpCommunicator::sendGet(bool ranged, uint64_t first, uint64_t last, bool enforceRange) {
  if (!initialised_) {
    setError(DLE_KIND_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  // After a successful send, later calls return true without a new request until init or
  // closeConnection clears requestSent_.
  if (requestSent_) return true;
  if (!beginUse()) return false;
  if (openRequest("GET", settings_->path, ranged, first, last)) {
    requestSent_ = true;
    // An unranged GET has start 0; its rangeEnd_ is never used, because rangeEnforced_ is false.
    rangeStart_ = ranged ? first : 0;
    rangeEnd_ = last;
    rangeEnforced_ = ranged && enforceRange;
    // The request goes out now, not at the first read: the response is on
    // its way while the reader waits before reading.
    (void)stream_->sendRequest(kSendBudgetMs);
  }
  endUse();
  return requestSent_;
}

bool HttpCommunicator::initHttpDownload(uint64_t first, uint64_t last) {
  return sendGet(true, first, last, true);
}

bool HttpCommunicator::sendGetRequest() {
  const bool sent = sendGet(false, 0, 0, false);
  if (sent) GDELogger::get().trace("Stream status %d", 2);
  return sent;
}

int HttpCommunicator::downloadRemainingData(uint8_t* buffer, uint64_t& bytesRead, uint64_t size) {
  bytesRead = 0;
  {
    std::lock_guard<EngineMutex> hold(lock_);
    // This turns away a cancelled communicator and one without a stream, for example after
    // READ_COMPLETE has released it.
    if (cancelled_ || !stream_) return READ_FAILED;
  }
  if (!initialised_) {
    setError(DLE_KIND_HTTP_NOT_INITIALIZED, 0, "");
    return READ_NOT_INITIALIZED;
  }
  if (!beginUse()) return READ_FAILED;
  const int status = readStep(buffer, bytesRead, size);
  endUse();
  return status;
}

int HttpCommunicator::readStep(uint8_t* buffer, uint64_t& bytesRead, uint64_t size) {
  // What arrives while nothing is buffered goes straight to the caller's
  // buffer; it counts only once the response is found good.
  size_t direct = 0;
  // The call waits only when nothing is buffered, with the caller's buffer as the target, so bytes
  // can land before the headers have been checked.
  if (stream_->buffered() == 0 && !stream_->finished()) {
    stream_->directTo(buffer, static_cast<size_t>(size));
    const Wait wait = pumpForNews(kReadSlices);
    direct = stream_->endDirect();
    // On cancellation the bytes received directly are dropped and bytesRead stays 0.
    if (wait == Wait::kCancelled) return READ_FAILED;
  }
  if (!stream_->responseReady()) {
    // The headers have not arrived yet, so the caller gets more-data with no bytes.
    if (!stream_->finished()) return HTTP_MORE_DATA_AVAILABLE;
    mapStreamFailure();
    return READ_FAILED;
  }
  if (!responseChecked_) {
    if (proxyChallengeToAnswer())
      return applyCredentials() ? HTTP_MORE_DATA_AVAILABLE : READ_FAILED;
    if (!parseHeadersAndSaveCookies() || !rangeAsAsked()) return READ_FAILED;
    responseChecked_ = true;
  }
  // The direct bytes come first, then buffered bytes fill the rest: 300 direct bytes in a
  // 1000-byte buffer leave room for 700.
  bytesRead = direct + stream_->read(buffer + direct, static_cast<size_t>(size) - direct);
  if (!stream_->drained()) return HTTP_MORE_DATA_AVAILABLE;
  if (stream_->failed()) {
    // What arrived before the failure is handed over first.
    if (bytesRead > 0) return HTTP_MORE_DATA_AVAILABLE;
    mapStreamFailure();
    return READ_FAILED;
  }
  // A complete read releases the stream, so the next downloadRemainingData fails at its first
  // check.
  replaceStream(nullptr);
  return READ_COMPLETE;
}

bool HttpCommunicator::getResponseHeaderValue(const std::string& name, std::string& value) const {
  // Always succeeds; a header that is absent gives an empty value.
  value = responseHeaders_.value(name);
  return true;
}

bool HttpCommunicator::closeConnection() {
  std::unique_lock<EngineMutex> hold(lock_);
  // A second call returns at once; only init clears cancelled_.
  if (cancelled_) return true;
  initialised_ = false;
  requestSent_ = false;
  // cancelled_ is set before the interrupt, so beginUse refuses new readers and replaceStream
  // interrupts any stream opened later.
  cancelled_ = true;
  if (stream_) stream_->interrupt();
  // The reader notices the interrupt within one slice, and endUse wakes this wait, which runs in
  // 100 ms steps.
  for (int i = 0; reading_ && i < kCloseWaitSteps; ++i) idle_.wait_for(hold, kCloseWaitStep);
  if (reading_) {
    // Never release a stream a reader still holds.
    GDELogger::get().error("", "%s",
                           "Someone is waiting on streams and still blocked. Fatal Condition");
    return false;
  }
  stream_.reset();
  return true;
}

bool HttpCommunicator::probeAnswered(uint64_t remoteSize) {
  const std::string statusText = std::to_string(status_);
  const std::string length = responseHeaders_.value("Content-Length");
  const auto range = ContentRange::parse(responseHeaders_.value("Content-Range"));
  // Only the last two bytes count, with a total equal to remoteSize when the server gives one:
  // remoteSize 1000 needs "bytes 998-999/1000", a 206 status and a Content-Length of "2".
  const bool rangeRight = range && range->satisfied && range->first == remoteSize - 2 &&
                          range->last == remoteSize - 1 &&
                          (!range->total || *range->total == remoteSize);
  if (statusText == "206" && length == "2" && rangeRight) return true;
  GDELogger::get().trace(
      "Status Code: %s and Content-Length: %s does not match the criteria of "
      "byte range acceptance by server",
      statusText.c_str(), length.c_str());
  return false;
}

bool HttpCommunicator::checkByteRangeAcceptanceByServer(uint64_t remoteSize, bool forceHead) {
  kivo::Logger& log = GDELogger::get();
  // A HEAD is sent again when it is forced or when no stream is held.
  if (forceHead || !stream_) {
    log.trace("%s", "Inside checkByteRangeAcceptanceByServer. Again making HEAD call");
    if (!createAndSendRequest(settings_->path)) {
      log.trace("%s",
                "Inside checkByteRangeAcceptanceByServer. Unable to send HEAD request again.");
      return false;
    }
  }
  log.trace(
      "Header Field for Accept-Ranges is %s But skipping it as it can be wrong if the "
      "Firewall/Proxy is there in network",
      responseHeaders_.value("Accept-Ranges").c_str());
  // A file of 0 or 1 bytes has no two-byte range to ask for, since remoteSize - 2 would wrap
  // around.
  if (remoteSize <= 1) {
    log.trace("%s",
              "Inside checkByteRangeAcceptanceByServer. File size is 1byte. Assuming byte range is "
              "supported");
    return true;
  }
  const Clock::time_point start = Clock::now();
  int retries = 0;
  DleErrorHandler probeRules;  // counters of this probe alone
  const char* const kErrorFallback =
      "TInside checkByteRangeAcceptanceByServer. Error in two-byte call. Falling back to single "
      "stream.";
  while (true) {
    // sendGet returns early while requestSent_ is set, so closing and initialising again is what
    // allows a new request.
    if (retries > 0) {
      // A retry is a new request: the one before is closed, not reused.
      closeConnection();
      init(session_, settings_);
    }
    // enforceRange is off, so a 200 or a wrong range reaches probeAnswered instead of failing in
    // rangeAsAsked.
    const bool sent = sendGet(true, remoteSize - 2, remoteSize - 1, false);
    log.trace("Inside checkByteRangeAcceptanceByServer. initHttpDownload API return status: %d",
              sent ? 1 : 0);
    uint8_t byte = 0;
    uint64_t got = 0;
    // A one-byte buffer is enough: success only needs the response to have been checked, not the
    // bytes.
    int status = downloadRemainingData(&byte, got, 1);
    log.trace("Inside checkByteRangeAcceptanceByServer. Return status of downloadRemainingData %d",
              status);
    const Clock::time_point waitStart = Clock::now();
    // Each read can itself wait up to ten slices, so the 6 s limit is checked only between reads.
    while (status == HTTP_MORE_DATA_AVAILABLE && got == 0) {
      log.trace("%s",
                "Inside checkByteRangeAcceptanceByServer. Getting HTTP_MORE_DATA_AVAILABLE from "
                "http read stream. Waiting for data");
      if (Clock::now() - waitStart >= kProbeByteWait) {
        log.trace("%s",
                  "Inside checkByteRangeAcceptanceByServer. Two byte call timed-out. Breaking "
                  "from the loop.");
        log.trace("%s",
                  "Inside checkByteRangeAcceptanceByServer. Two byte call failed to succeed. "
                  "Falling back to single stream.");
        return false;
      }
      std::this_thread::sleep_for(kProbePoll);
      status = downloadRemainingData(&byte, got, 1);
      log.trace(
          "Inside checkByteRangeAcceptanceByServer. Return status of downloadRemainingData %d",
          status);
    }
    // Any status other than a failure, READ_COMPLETE included, leads to judging the headers.
    if (status != READ_FAILED && status != READ_NOT_INITIALIZED) return probeAnswered(remoteSize);
    log.trace("Inside checkByteRangeAcceptanceByServer. Error: %d", status);
    // Only errors that the engine's rules class as retry-now are retried; any other error falls
    // back at once.
    if (probeRules.classify(lastError_) != DLE_RETRY_NOW) {
      log.trace("%s", "Unknown error occurred in 2byte call. Breaking from loop");
      log.trace("%s", kErrorFallback);
      return false;
    }
    log.trace(
        "Byte-Range Call: some intermittent error while fetching remote file size. Retrying "
        "now. Error code is %lld and error type is %d",
        static_cast<long long>(lastError_.code), lastError_.kind);
    std::this_thread::sleep_for(kProbeRetryPause);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    // retries runs from 0 to 3 on the first four failures, and the fifth failure (retries 4)
    // stops, unless 121 s have passed first.
    if (retries > kProbeMaxRetries || Clock::now() - start >= kProbeMaxTime) {
      log.trace(
          "Byte-Range Call: Retry Count: %d reached for byte and total time taken in "
          "seconds is %lld",
          retries + 1, static_cast<long long>(seconds));
      log.trace("%s", kErrorFallback);
      return false;
    }
    ++retries;
  }
}

}  // namespace DLEHTTPCommunicator
