#include "download/HttpStream.h"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Redirects beyond this end the transfer as a redirection loop.
constexpr long kMaxRedirects = 20;
// A connection that is not up by then fails as a time-out, which the retry
// rules retry.
constexpr long kConnectTimeoutSeconds = 60;

// The process's one cookie store, shared by every stream.
struct CookieShare {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CookieShare*>(user)->locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<CookieShare*>(user)->locks[data].unlock();
}

// Made once; lives as long as the process, since streams of any thread use it.
CURLSH* Cookies() {
  static CookieShare* const cookies = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* made = new CookieShare();
    made->share = curl_share_init();
    if (made->share != nullptr) {
      curl_share_setopt(made->share, CURLSHOPT_LOCKFUNC, &LockShare);
      curl_share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
      curl_share_setopt(made->share, CURLSHOPT_USERDATA, made);
      curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    return made;
  }();
  return cookies->share;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

unsigned long AuthMask(HttpStream::ProxyScheme scheme) {
  switch (scheme) {
    case HttpStream::ProxyScheme::kBasic:
      return CURLAUTH_BASIC;
    case HttpStream::ProxyScheme::kDigest:
      return CURLAUTH_DIGEST;
    case HttpStream::ProxyScheme::kNTLM:
      return CURLAUTH_NTLM;
    case HttpStream::ProxyScheme::kNegotiate:
      return CURLAUTH_NEGOTIATE;
  }
  return CURLAUTH_BASIC;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

struct HttpStream::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  bool added = false;  // easy is in multi

  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headerList);
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    static_cast<HttpStream*>(user)->onHeaderLine(line);
    return size * count;
  }
  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    return static_cast<HttpStream*>(user)->onBody(data, size * count);
  }
};

HttpStream::HttpStream() : handles_(std::make_unique<Handles>()) {}

HttpStream::~HttpStream() = default;

bool HttpStream::open(const Request& request) {
  CURLSH* cookies = Cookies();
  Handles& h = *handles_;
  h.easy = curl_easy_init();
  h.multi = curl_multi_init();
  if (h.easy == nullptr || h.multi == nullptr || cookies == nullptr) return false;
  CURL* easy = h.easy;
  const bool https = StartsWith(request.url, "https://");
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A request that went out over TLS never follows a redirect to plain
  // HTTP, where its headers (a bearer token among them) would travel in
  // the clear.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  // Every certificate chain is verified, also a proxy's, with TLS 1.2 or
  // later; tests trust their own authority through QUORVANE_CA_FILE.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (const char* caFile = std::getenv("QUORVANE_CA_FILE"); caFile != nullptr && *caFile != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, caFile);
  }
  // The proxy is the caller's choice alone: neither the library's own look
  // at the environment nor its no_proxy list applies.
  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  tunnelled_ = https && !request.proxy.empty();
  if (request.proxyCredentials) {
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, AuthMask(request.proxyScheme));
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_SHARE, cookies);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine, with no file
  std::vector<HTTPHeader> headers;
  for (const HTTPHeader& header : request.headers) {
    bool replaced = false;
    for (HTTPHeader& earlier : headers) {
      if (!SameName(earlier.headerName, header.headerName)) continue;
      earlier.headerValue = header.headerValue;
      replaced = true;
    }
    if (!replaced) headers.push_back(header);
  }
  for (const HTTPHeader& header : headers) {
    curl_slist* extended =
        curl_slist_append(h.headerList, (header.headerName + ": " + header.headerValue).c_str());
    if (extended == nullptr) return false;
    h.headerList = extended;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.headerList);
  if (request.method == "HEAD")
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  else
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Handles::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Handles::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (curl_multi_add_handle(h.multi, easy) != CURLM_OK) return false;
  h.added = true;
  return true;
}

void HttpStream::interrupt() {
  interrupted_.store(true);
  if (handles_->multi != nullptr) curl_multi_wakeup(handles_->multi);
}

HttpStream::Progress HttpStream::pump(int sliceMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(sliceMs);
  progressed_ = false;
  while (true) {
    if (interrupted_.load()) return Progress::kInterrupted;
    if (finished_) return Progress::kSome;
    int running = 0;
    curl_multi_perform(handles_->multi, &running);
    collect();
    if (interrupted_.load()) return Progress::kInterrupted;
    if (progressed_) return Progress::kSome;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Progress::kNone;
    curl_multi_poll(handles_->multi, nullptr, 0, static_cast<int>(left), nullptr);
  }
}

void HttpStream::collect() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(handles_->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    finished_ = true;
    progressed_ = true;
    result_ = message->data.result;
    curl_easy_getinfo(handles_->easy, CURLINFO_OS_ERRNO, &osErrno_);
    if (responseReady_) continue;
    if (result_ == CURLE_OK && blockComplete_) {
      status_ = blockStatus_;
      headers_ = blockHeaders_;
      responseReady_ = true;
    } else if (result_ != CURLE_OK && connectStatus_ != 0) {
      // A proxy refused the tunnel: its answer is the response.
      status_ = connectStatus_;
      headers_ = connectHeaders_;
      responseReady_ = true;
      result_ = CURLE_OK;
    } else if (result_ == CURLE_OK) {
      result_ = CURLE_WEIRD_SERVER_REPLY;  // ended without a header set
    }
  }
}

void HttpStream::onHeaderLine(const std::string& line) {
  if (StartsWith(line, "HTTP/")) {
    const size_t space = line.find(' ');
    blockStatus_ =
        space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    blockHeaders_.clear();
    blockComplete_ = false;
    return;
  }
  if (!line.empty()) {
    blockHeaders_.addLine(line);
    return;
  }
  if (tunnelled_) {
    // The proxy's answer to CONNECT: the tunnel is up, or refused (the
    // library may ask again with credentials).
    if (blockStatus_ >= 200 && blockStatus_ < 300) {
      tunnelled_ = false;
    } else {
      connectStatus_ = blockStatus_;
      connectHeaders_ = blockHeaders_;
    }
    return;
  }
  if (blockStatus_ >= 100 && blockStatus_ < 200) return;  // interim
  blockComplete_ = true;
  progressed_ = true;
}

size_t HttpStream::onBody(const char* data, size_t size) {
  // The library hands over only the body of the response it ends with (not
  // those of redirects or challenges it answers itself).
  if (!responseReady_) {
    status_ = blockStatus_;
    headers_ = blockHeaders_;
    responseReady_ = true;
  }
  if (buffered() >= kMaxBuffered) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (bufferStart_ > 0) {
    buffer_.erase(0, bufferStart_);
    bufferStart_ = 0;
  }
  buffer_.append(data, size);
  progressed_ = true;
  return size;
}

size_t HttpStream::read(uint8_t* out, size_t size) {
  const size_t taken = size < buffered() ? size : buffered();
  if (taken > 0) std::memcpy(out, buffer_.data() + bufferStart_, taken);
  bufferStart_ += taken;
  if (bufferStart_ == buffer_.size()) {
    buffer_.clear();
    bufferStart_ = 0;
  }
  if (paused_ && buffered() < kMaxBuffered) resume();
  return taken;
}

void HttpStream::resume() {
  paused_ = false;
  curl_easy_pause(handles_->easy, CURLPAUSE_CONT);
}
