#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "download/DLEInputStruct.h"
#include "download/DleErrorEvent.h"
#include "download/DleErrorHandler.h"
#include "download/DleErrorInfo.h"
#include "download/DownloadSettings.h"
#include "download/EngineMutex.h"
#include "download/EngineTimings.h"
#include "download/FileHandler.h"
#include "download/HTTPSession.h"
#include "download/IDleIntercept.h"
#include "download/JobPoolContainer.h"
#include "download/SegmentPool.h"
#include "download/TXPDFileManager.h"

// The shared state of one download, owned by its FileDownloadManager and
// reached by every job and thread of that download: its settings and HTTP
// context, the preparation of each start (remote size, byte ranges, file
// part, resume check, part and meta files), the intercepts, the queue of
// error events, the job queues and segments, the per-thread activity
// records, and the completion or clean-up of the part file.
//
// Threads: the manager's caller and monitor prepare, complete and clean up
// (never while worker threads run); downloader threads and the serializer
// use the queues, counters, segments, output file, activity records and
// error queue, each of which is guarded (locks named below, or atomic).
class DownloadGlobalData {
 public:
  using Clock = std::chrono::steady_clock;

  // What one downloader thread has done. A time of Clock's epoch is "never".
  struct ThreadActivity {
    Clock::time_point start;     // of its current or last job
    Clock::time_point lastData;  // of its last data in the current job
    Clock::time_point end;       // of its last job
    bool active = false;         // a job runs on it
    uint64_t bytes = 0;          // handed to the part file
  };

  explicit DownloadGlobalData(const EngineTimings& timings);
  ~DownloadGlobalData();
  DownloadGlobalData(const DownloadGlobalData&) = delete;
  DownloadGlobalData& operator=(const DownloadGlobalData&) = delete;

  // Builds the settings from `input` and a new proxy context; false with
  // the last error -10 when the input is refused.
  [[nodiscard]] bool init(const DLEInputStruct& input);
  // The preparation of each start; false with the reason in the last error.
  [[nodiscard]] bool initializeFileDownload();
  // Remote size, ETag and byte-range support, once per initialisation; false
  // with the classified reason in the last error.
  [[nodiscard]] bool retrieveRemoteFileSize();

  // False (last error -10) for a null intercept.
  bool addDLEIntercept(IDleIntercept::InterceptType type, IDleIntercept* intercept);
  // Calls the type's intercepts in registration order, stopping after one
  // that answers -5; the last answer, or 0 when none is registered. One
  // event at a time per download.
  int32_t callIntercept(IDleIntercept::InterceptType type, const void* data, unsigned size);

  // Queues an event under its kind.
  void reportError(const DleErrorEvent& event);
  // Classifies the events of the lowest queued kind in order, stopping after
  // a decision to pause or end, and drops that kind's entry: the decision,
  // with the info and the kind. DLE_NO_ERROR when nothing is queued.
  int32_t takeNextError(DleErrorInfo& info, int32_t& kind);
  void discardErrors(int32_t kind);
  void setError(int32_t type, const std::string& message, int64_t code, bool retryable);
  void setLastError(const DleErrorInfo& info);
  DleErrorInfo lastError();
  // Classifies `event` with the download's rules into the last error.
  void classifyIntoLastError(const DleErrorEvent& event);

  // Create a job and queue it; false (logged, nothing queued) on failure.
  [[nodiscard]] bool createAndAddDownloadingJob(Segment* segment, uint64_t bytesDone, bool atFront);
  [[nodiscard]] bool createAndAddSerializationJob(Segment* segment, uint32_t offsetInSegment,
                                                  uint32_t length, uint64_t fileOffset,
                                                  bool lastChunk);
  // Serialization jobs alive (queued or running).
  uint64_t liveSerializations() const { return liveSerializations_.load(); }
  void serializationBorn() { liveSerializations_.fetch_add(1); }
  void serializationGone() { liveSerializations_.fetch_sub(1); }

  // Thread activity, by thread index.
  void createActivityRecords(uint32_t count);
  void noteJobStart(uint32_t thread);
  void noteJobEnd(uint32_t thread);
  void noteThreadActivity(uint32_t thread);
  // Bytes a thread handed to the part file.
  void addThreadBytes(uint32_t thread, uint64_t bytes);
  // A downloader's data of segment `segment` reached `reached` bytes from
  // the segment's first byte (a single stream: segment 0, from the body's
  // first byte). Data that takes the segment further than it ever got in
  // this start makes the intermittent error counters start again (unless
  // the client asked for a single stream); data fetched again does not.
  void noteDataReached(uint64_t segment, uint64_t reached);
  std::map<uint32_t, ThreadActivity> activitySnapshot();

  // Completion: the part file becomes the target (`name`, or the settings'
  // file name when empty). False with the reason in the last error; nothing
  // is left under the target's name on failure.
  [[nodiscard]] bool renameToTarget(const std::string& name);
  // The part file holds a gzip body: the inflated bytes become the target.
  // The part file is deleted only after the target is written.
  [[nodiscard]] bool gunzipToTarget(const std::string& name);
  // After the remote file changed: deletes what the download made (the
  // folders it created, else the part and meta files).
  void cleanup();
  // Closes and deletes the meta file; true also when there is none.
  bool deleteMetaFile();
  // A new meta file for a fresh plan of the download, opened; false (logged)
  // when it cannot be made, and the download goes on without one.
  bool resetMetaFile();
  // Deletes the part file of a download that cannot resume (single stream,
  // or no meta file) once it was prepared.
  void deleteUnresumablePartFile();
  // In single-stream mode, bytes completed back to 0.
  void resetSingleStreamBytes();
  // A single stream's request starts: its bytes count from 0 again.
  void startSingleStreamRequest();
  // In single-stream mode, after an error of the stream's request: bytes
  // completed back to 0, unless a new request already counts its own.
  void resetFailedSingleStreamBytes();
  // Closes the output and meta files, deletes every queued job, frees every
  // segment; not initialised afterwards. True.
  bool close();

  bool initialised() const { return initialised_.load(); }
  DownloadSettings& settings() { return settings_; }
  HTTPSession& session() { return session_; }
  JobPoolContainer& jobs() { return jobs_; }
  SegmentPool& segments() { return segments_; }
  FileHandler& output() { return output_; }
  TXPDFileManager& meta() { return meta_; }
  const EngineTimings& timings() const { return timings_; }
  std::string partFilePath() const { return settings_.folder + settings_.partFileName; }
  std::string metaFilePath() const { return partFilePath() + ".txpd"; }

  uint64_t remoteSize() const { return remoteSize_; }
  uint64_t startAddress() const { return startAddress_; }
  uint64_t byteCount() const { return byteCount_; }
  bool singleStreamAsked() const { return singleStreamAsked_; }
  // The meta file is kept (resume data wanted, more than a single stream).
  bool keepsMetaFile() const { return settings_.resumeData && !settings_.singleStream; }

  // Counters: bytes in the part file that are accepted, bytes received, and
  // jobs still to finish (every planned segment written and accepted: 0).
  uint64_t bytesCompleted() const { return bytesCompleted_.load(); }
  void addBytesCompleted(uint64_t bytes) { bytesCompleted_.fetch_add(bytes); }
  void setBytesCompleted(uint64_t bytes) { bytesCompleted_.store(bytes); }
  uint32_t statusWord() const { return statusWord_.load(); }
  void setStatusWord(uint32_t status) { statusWord_.store(status); }
  uint64_t bytesReceived() const { return bytesReceived_.load(); }
  void addBytesReceived(uint64_t bytes) { bytesReceived_.fetch_add(bytes); }
  int64_t outstandingJobs() const { return outstandingJobs_.load(); }
  void setOutstandingJobs(int64_t count) { outstandingJobs_.store(count); }
  void addOutstandingJobs(int64_t delta) { outstandingJobs_.fetch_add(delta); }

  // Response headers kept for the download ("ETag", "Content-Encoding").
  std::string responseHeader(const std::string& name);
  void setResponseHeader(const std::string& name, const std::string& value);

 private:
  // True when nothing is at `destination`; else the last error says why the
  // part file cannot `verb` into it.
  bool targetIsFree(const std::string& destination, const char* verb);
  bool checkFilePart();
  bool resumeCandidateValid();
  bool prepareFreshFiles();
  void fileSystemErrorIntoLastError(int64_t code, const std::string& path);

  const EngineTimings timings_;
  JobPoolContainer jobs_;
  DownloadSettings settings_;
  EngineMutex interceptLock_;
  std::map<int32_t, std::vector<IDleIntercept*>> intercepts_;  // guarded by interceptLock_
  FileHandler output_;
  std::atomic<bool> initialised_{false};
  bool folderCreated_ = false;
  std::string createdFolder_;  // the outermost folder this download made
  bool partFileCreated_ = false;
  bool partFilePrepared_ = false;  // a start opened the part file
  bool remoteSizeKnown_ = false;
  HTTPSession session_;
  EngineMutex errorLock_;
  DleErrorHandler errorHandler_;                          // guarded by errorLock_
  DleErrorInfo lastError_;                                // guarded by errorLock_
  std::map<int32_t, std::vector<DleErrorEvent>> errors_;  // guarded by errorLock_
  // An error came from the single stream's current request; guarded by
  // errorLock_.
  bool singleStreamFailed_ = false;
  std::atomic<uint64_t> bytesCompleted_{0};
  std::atomic<uint32_t> statusWord_{3};
  std::atomic<uint64_t> bytesReceived_{0};
  std::atomic<int64_t> outstandingJobs_{0};
  std::atomic<uint64_t> liveSerializations_{0};
  TXPDFileManager meta_;
  SegmentPool segments_;
  uint64_t remoteSize_ = 0;
  uint64_t startAddress_ = 0;
  uint64_t byteCount_ = 0;
  bool singleStreamAsked_ = false;
  EngineMutex headersLock_;
  std::map<std::string, std::string> responseHeaders_;  // guarded by headersLock_
  EngineMutex activityLock_;
  std::map<uint32_t, ThreadActivity> activity_;  // guarded by activityLock_
};
