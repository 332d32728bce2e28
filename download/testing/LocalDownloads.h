/*
 * Fixtures for end-to-end download tests. LocalDownloads builds an EngineRoot, clears the proxy
 * variables, points QUORVANE_CA_FILE at the services certificate and starts a LocalServiceServer
 * on a downloads folder; tests add files, script faults, then read back the server's requests and
 * the target folder. RecordingIntercept, registered on a FileDownloadManager, records each report
 * under one mutex shared by execute and every reader, and can reject segment checks a set number
 * of times. PatternBytes and Sha256 make and verify content, and WaitForEnd polls the status until
 * the download stops.
 */
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/FileDownloadManager.h"
#include "download/IDleIntercept.h"
#include "download/testing/EngineRoot.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"

namespace testing_support {

// Bytes that differ from offset to offset (and from seed to seed), so a
// misplaced range shows.
inline std::string PatternBytes(size_t size, uint32_t seed = 12345) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& c : bytes) {
    // The state advances once per byte and the cast keeps bits 16 to 23 of it, so a given size and
    // seed always give the same bytes.
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// The SHA-256 of `bytes` as lower-case hex.
inline std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // The digest's length comes back in `length` (32 bytes for SHA-256), giving 64 hex characters.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    // Two hex digits plus the terminator fit `pair`: the byte 0x0a becomes "0a".
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// The process's proxy variables, cleared while alive.
class NoProxyEnvironment {
 public:
  // Both the lower- and upper-case spelling of each variable are covered.
  NoProxyEnvironment()
      : a_("http_proxy", nullptr),
        b_("https_proxy", nullptr),
        c_("no_proxy", nullptr),
        d_("HTTP_PROXY", nullptr),
        e_("HTTPS_PROXY", nullptr),
        f_("NO_PROXY", nullptr) {}

 private:
  ScopedEnv a_, b_, c_, d_, e_, f_;
};

// An engine root with the local server, which serves the files of the
// root's "downloads" folder over HTTPS (trusted through QUORVANE_CA_FILE),
// and a "target" folder for the downloads; no proxy unless a test sets one.
class LocalDownloads {
 public:
  // Members are built in declaration order: root_, noProxies_, trust_, downloads_, server_. The
  // comma expression runs Prepare before the server gets its folder, so the downloads, server and
  // target folders all exist before the server starts.
  explicit LocalDownloads(LocalServiceServer::Options options = LocalServiceServer::Options())
      : trust_("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE),
        downloads_(root_.File("downloads")),
        server_((Prepare(root_, downloads_), root_.File("server")),
                WithDownloads(options, downloads_)) {}

  // Serves `content` as `name`; its URL.
  std::string Add(const std::string& name, const std::string& content) {
    // The file is served under the same name at /downloads/<name>.
    WriteFile(downloads_ + "/" + name, content);
    return Url(name);
  }
  std::string Url(const std::string& name) const {
    return server_.BaseUrl() + "/downloads/" + name;
  }
  // The faults of the next requests for `name` (peers/services/DownloadFiles.h).
  void Script(const std::string& name, const std::string& json) {
    // The fault script sits beside the served file as "<name>.faults".
    WriteFile(downloads_ + "/" + name + ".faults", json);
  }
  std::string Served(const std::string& name) const { return downloads_ + "/" + name; }
  std::string Target(const std::string& name = "") const {
    // With no name, the target folder itself.
    return root_.File("target") + (name.empty() ? "" : "/" + name);
  }
  // The names in the target folder, sorted.
  std::vector<std::string> TargetNames() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // The error_code form turns a missing target folder into an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(Target(), ignored))
      names.push_back(entry.path().filename().string());
    // Sorted so tests can compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The requests of `method` for "/downloads/<name>", oldest first.
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& name) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server_.Requests())
      if (request.method == method && request.path == "/downloads/" + name)
        found.push_back(request);
    return found;
  }
  const EngineRoot& root() const { return root_; }
  LocalServiceServer& server() { return server_; }

 private:
  static void Prepare(const EngineRoot& root, const std::string& downloads) {
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(root.File("server"));
    std::filesystem::create_directories(root.File("target"));
  }
  static LocalServiceServer::Options WithDownloads(LocalServiceServer::Options options,
                                                   const std::string& downloads) {
    options.downloads = downloads;
    return options;
  }

  EngineRoot root_;
  NoProxyEnvironment noProxies_;
  ScopedEnv trust_;
  const std::string downloads_;
  LocalServiceServer server_;
};

// An intercept that records what a download reports and answers the
// segment checks as told.
class RecordingIntercept : public IDleIntercept {
 public:
  // Every call is counted by type first; texts and records are copied out of `data`, so nothing
  // kept depends on the pointer after the call.
  int32_t execute(InterceptType type, const void* data, unsigned size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++counts_[type];
    switch (type) {
      case ETAG_VALUE:
      case DOWNLOAD_COMPLETE:
        texts_[type] = std::string(static_cast<const char*>(data), size);
        break;
      case ERROR_REPORT: {
        const auto* record = static_cast<const DleErrorRecord*>(data);
        errors_.push_back({record->errorType, record->extendedErrorCode,
                           std::string(record->message, record->messageLength)});
        break;
      }
      case PROGRESS:
        progress_.push_back(*static_cast<const DleStatusRecord*>(data));
        break;
      case QUEUE_STATISTICS:
        queues_.push_back(*static_cast<const DleQueueStatistics*>(data));
        break;
      case THREAD_STATISTICS: {
        const auto* thread = static_cast<const DleThreadStatistics*>(data);
        // Only the latest byte count per thread index is kept.
        threadBytes_[thread->threadIndex] = thread->bytes;
        break;
      }
      case SEGMENT_VALIDATE:
      case SEGMENT_WRITTEN: {
        const auto* segment = static_cast<const DleSegmentRecord*>(data);
        auto& rejections = type == SEGMENT_VALIDATE ? validateRejections_ : writtenRejections_;
        const auto left = rejections.find(segment->index);
        // With no entry or a count of zero the check passes with 0. RejectValidation(3, 2) rejects
        // the first two validate checks of segment 3 and passes the third.
        if (left != rejections.end() && left->second > 0) {
          --left->second;
          return -5;
        }
        break;
      }
      default:
        break;
    }
    return 0;
  }

  struct Error {
    int32_t type;
    int64_t code;
    std::string message;
  };

  // The next `times` checks of segment `index` answer -5 (reject).
  void RejectValidation(uint64_t index, int times) {
    std::lock_guard<std::mutex> hold(mutex_);
    validateRejections_[index] = times;
  }
  void RejectWritten(uint64_t index, int times) {
    std::lock_guard<std::mutex> hold(mutex_);
    writtenRejections_[index] = times;
  }
  int Count(InterceptType type) {
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_[type];
  }
  std::string Text(InterceptType type) {
    std::lock_guard<std::mutex> hold(mutex_);
    return texts_[type];
  }
  std::vector<Error> Errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
  }
  std::vector<DleStatusRecord> Progress() {
    std::lock_guard<std::mutex> hold(mutex_);
    return progress_;
  }
  std::vector<DleQueueStatistics> Queues() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queues_;
  }
  std::map<uint32_t, uint64_t> ThreadBytes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return threadBytes_;
  }

  // Registers this object for every intercept type.
  void RegisterWith(FileDownloadManager& manager) {
    // DOWNLOAD_STARTED and THREAD_CONTROLLER fall to the default branch, so they are only counted.
    for (const InterceptType type :
         {ETAG_VALUE, SEGMENT_VALIDATE, SEGMENT_WRITTEN, DOWNLOAD_COMPLETE, DOWNLOAD_STARTED,
          ERROR_REPORT, PROGRESS, QUEUE_STATISTICS, THREAD_STATISTICS, THREAD_CONTROLLER})
      manager.addIntercept(type, this);
  }

 private:
  std::mutex mutex_;
  std::map<int, int> counts_;
  std::map<int, std::string> texts_;
  std::vector<Error> errors_;
  std::vector<DleStatusRecord> progress_;
  std::vector<DleQueueStatistics> queues_;
  std::map<uint32_t, uint64_t> threadBytes_;
  std::map<uint64_t, int> validateRejections_;
  std::map<uint64_t, int> writtenRejections_;
};

// Polls the download until its status word says it ended (complete,
// finishing failed, fatal) or paused; that word, or 0 when `limit` passed
// first.
inline uint32_t WaitForEnd(FileDownloadManager& manager,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    DleStatusRecord status{};
    // A failed getStatus or any other status, such as a running one, just polls again 5 ms later.
    if (manager.getStatus(status) == DLE_SUCCESS &&
        (status.status == DLE_STATUS_COMPLETE || status.status == DLE_STATUS_FINISHING_FAILED ||
         status.status == DLE_STATUS_FATAL_ERROR || status.status == DLE_STATUS_PAUSED))
      return status.status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The limit passed before the download ended or paused.
  return 0;
}

}  // namespace testing_support
