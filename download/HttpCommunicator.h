#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "download/DleErrorEvent.h"
#include "download/EngineMutex.h"
#include "download/HttpResponseHeaders.h"
#include "download/HttpStream.h"

class DownloadSettings;
class HTTPSession;

namespace DLEHTTPCommunicator {

// The download engine's HTTP layer: builds a download's request URL, sends
// HEAD and GET requests (the whole file or one byte range) with the
// download's headers, the shared cookies and the download's proxy, answers
// a proxy's challenge with the download's proxy credentials, and reads a body
// in pieces of the caller's size. Every status and failure becomes the last
// error event, which the owner hands to the retry rules. One thread uses an
// object at a time; closeConnection may come from any thread.
class HttpCommunicator {
 public:
  // Results of downloadRemainingData.
  enum ReadStatus : int {
    READ_FAILED = 0,               // failed or cancelled: see the last error event
    HTTP_MORE_DATA_AVAILABLE = 1,  // `bytesRead` may be 0
    READ_COMPLETE = 2,             // the body ended; the stream is closed
    READ_NOT_INITIALIZED = 3,
  };

  // Neither is owned; both must outlive the object.
  HttpCommunicator(HTTPSession* session, DownloadSettings* settings);
  ~HttpCommunicator();
  HttpCommunicator(const HttpCommunicator&) = delete;
  HttpCommunicator& operator=(const HttpCommunicator&) = delete;

  // True at once when initialised; otherwise takes the context and the
  // settings and clears every request state (also a cancellation).
  bool init(HTTPSession* session, DownloadSettings* settings);
  // HEAD of the download's URL: the "Content-Length" value (0 when absent or
  // not a number).
  [[nodiscard]] bool getRemoteFileSize(uint64_t& size);
  // Whether the server honours byte ranges: asks for the last two bytes, up
  // to five times while the retry rules say retry (each a new request), and
  // wants 206 with those two bytes.
  [[nodiscard]] bool checkByteRangeAcceptanceByServer(uint64_t remoteSize, bool forceHead);
  // HEAD of `path` on the download's host; true when a response arrived,
  // whatever its status (an error status is in the last error event).
  [[nodiscard]] bool createAndSendRequest(const std::string& path);
  // Opens a GET of bytes first..last (inclusive). The response must be 206
  // with exactly that range, or the read fails (kind 14): a server that
  // ignores the range would put its bytes at the wrong place. Nothing is
  // sent when a request was sent since the last closeConnection.
  [[nodiscard]] bool initHttpDownload(uint64_t first, uint64_t last);
  // Opens a GET of the whole resource (as above when already sent).
  [[nodiscard]] bool sendGetRequest();
  // One read step: waits up to about 10 s for news, then hands back up to
  // `size` bytes of what has arrived. A ReadStatus.
  int downloadRemainingData(uint8_t* buffer, uint64_t& bytesRead, uint64_t size);
  // A field of the last response; "" when absent. Always true.
  bool getResponseHeaderValue(const std::string& name, std::string& value) const;
  // The last response's status; 0 before any.
  long lastStatus() const { return status_; }
  DleErrorEvent getLastError() const { return lastError_; }
  // Cancels: wakes a reader, waits for it to leave, releases the request.
  // Later reads fail until init. True also when already cancelled.
  bool closeConnection();

  // The request URL for `host` and `path` (the settings' own when empty):
  // the port appears unless it is the scheme's default; the path's percent
  // escapes are undone and made again, so an escaped and a plain path give
  // one URL; a query after "?" keeps its escapes as given.
  static std::string requestUrl(const DownloadSettings& settings, const std::string& host,
                                const std::string& path);

 private:
  enum class Wait { kNews, kNothing, kCancelled };

  bool beginUse();
  void endUse();
  bool openRequest(const char* method, const std::string& path, bool ranged, uint64_t first,
                   uint64_t last);
  bool sendGet(bool ranged, uint64_t first, uint64_t last, bool enforceRange);
  void replaceStream(std::unique_ptr<HttpStream> stream);
  Wait pumpForNews(int slices);
  bool sendHead(const std::string& path);
  bool awaitHeadResponse();
  bool proxyChallengeToAnswer() const;
  bool applyCredentials();
  bool parseHeadersAndSaveCookies();
  bool rangeAsAsked();
  int readStep(uint8_t* buffer, uint64_t& bytesRead, uint64_t size);
  void mapStreamFailure();
  void setError(int32_t kind, int64_t code, const std::string& message);
  bool probeAnswered(uint64_t remoteSize);

  EngineMutex lock_;
  std::condition_variable_any idle_;  // signalled when reading_ clears
  bool reading_ = false;              // guarded by lock_
  bool cancelled_ = false;            // guarded by lock_
  // Replaced only under lock_ (closeConnection interrupts it from another
  // thread), used without it by the thread that owns the object.
  std::unique_ptr<HttpStream> stream_;

  HTTPSession* session_;
  DownloadSettings* settings_;
  // Cleared by closeConnection, which may run on another thread.
  std::atomic<bool> initialised_{false};
  std::atomic<bool> requestSent_{false};
  uint64_t rangeStart_ = 0;
  uint64_t rangeEnd_ = 0;
  bool rangeEnforced_ = false;  // the current GET must answer its range
  DleErrorEvent lastError_;
  std::string host_;
  std::string path_;
  HttpStream::Request request_;  // kept to be sent again with credentials
  int credentialRounds_ = 0;
  bool responseChecked_ = false;  // the current stream's status was mapped
  bool headStatusOk_ = false;     // the last HEAD's status was no error
  long status_ = 0;
  HttpResponseHeaders responseHeaders_;
};

}  // namespace DLEHTTPCommunicator
