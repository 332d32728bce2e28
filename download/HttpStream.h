#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/HTTPHeader.h"
#include "download/HttpResponseHeaders.h"

// One HTTP/1.1 request on the system's HTTP library, driven by its caller in
// bounded slices instead of a run loop, and read in pieces of the caller's
// size. Redirects are followed (to https only, when the request was https);
// bodies are handed back as received (never decoded). Certificates are
// always verified, TLS 1.2 or later, against the PEM file named by
// QUORVANE_CA_FILE when set, else against the system's authorities. Cookies
// live in one store shared by every stream of the process. One thread drives
// a stream; interrupt() may come from any thread.
class HttpStream {
 public:
  // How to answer a proxy's challenge.
  enum class ProxyScheme { kBasic, kDigest, kNTLM, kNegotiate };
  struct Request {
    std::string method;  // "HEAD" or "GET"
    std::string url;
    // Sent in order; a later header replaces an earlier one of the same name.
    std::vector<HTTPHeader> headers;
    std::string proxy;  // "host:port" or a proxy URL; empty: direct
    bool proxyCredentials = false;
    ProxyScheme proxyScheme = ProxyScheme::kBasic;
    std::string proxyUser;  // with kNTLM, may be "domain\user"
    std::string proxyPassword;
  };
  enum class Progress {
    kNone,         // the slice passed without news
    kSome,         // body bytes, the response's header set or the end arrived
    kInterrupted,  // interrupt() was called
  };

  // Body bytes buffered beyond this stop the transfer until they are read.
  static constexpr size_t kMaxBuffered = 1 << 20;

  HttpStream();
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Starts the request; false when the library could not set it up.
  [[nodiscard]] bool open(const Request& request);
  // Drives the transfer for at most `sliceMs`, returning as soon as
  // something happens.
  Progress pump(int sliceMs);
  // Makes the current and every later pump return kInterrupted at once.
  void interrupt();

  // The final response's status and header set are known: its body began,
  // or the transfer ended after it.
  bool responseReady() const { return responseReady_; }
  long status() const { return status_; }
  const HttpResponseHeaders& headers() const { return headers_; }

  size_t buffered() const { return buffer_.size() - bufferStart_; }
  // Takes up to `size` buffered body bytes; the count taken.
  size_t read(uint8_t* out, size_t size);
  bool finished() const { return finished_; }
  // Finished and everything buffered was read.
  bool drained() const { return finished_ && buffered() == 0; }
  // Finished by a failure of the transfer (not by an HTTP status); what the
  // library answered and the errno it saw.
  bool failed() const { return finished_ && result_ != 0; }
  int result() const { return result_; }
  long osErrno() const { return osErrno_; }

  // The library's handles and callbacks (.cpp only).
  struct Handles;

 private:
  void collect();
  void onHeaderLine(const std::string& line);
  size_t onBody(const char* data, size_t size);
  void resume();

  std::unique_ptr<Handles> handles_;
  std::atomic<bool> interrupted_{false};
  bool tunnelled_ = false;  // an https request through a proxy: CONNECT answers come first
  long blockStatus_ = 0;    // of the header set being received
  bool blockComplete_ = false;
  HttpResponseHeaders blockHeaders_;
  long connectStatus_ = 0;  // a CONNECT that was refused, and its header set
  HttpResponseHeaders connectHeaders_;
  bool responseReady_ = false;
  long status_ = 0;
  HttpResponseHeaders headers_;
  std::string buffer_;
  size_t bufferStart_ = 0;  // bytes of buffer_ already read
  bool paused_ = false;
  bool progressed_ = false;
  bool finished_ = false;
  int result_ = 0;
  long osErrno_ = 0;
};
