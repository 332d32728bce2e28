#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/utils/NativeThread.h"
#include "packages/UnzipHandler.h"
#include "packages/UnzipTypes.h"
#include "platform/posix/ScopedFd.h"

namespace oravo::PackageDownloadManager {

class AssetGlobalData;

// Where an overlapped extraction is.
enum FileExtractState : uint32_t {
  FE_STATE_INITIALISED = 0,
  FE_STATE_CLOSE_REQUESTED = 1,  // also the end of a cancelled extraction
  FE_STATE_RUNNING = 2,
  FE_STATE_DONE = 3,
  FE_STATE_FAILED = 4,
};

// Unpacks a ZIP asset while the download engine is still writing it: a
// thread of its own watches which segments of the part file are written,
// opens the archive once its central directory is on disk, and extracts
// each entry as soon as every segment holding its bytes has arrived.
//
// addSegmentInfo and downloadComplete run on the engine's threads;
// initialize, startManager and closeExtractor on the manager thread; the
// UnzipHandler only on the extraction thread.
class FileExtractManager {
 public:
  explicit FileExtractManager(AssetGlobalData& data);
  // Ends the thread and waits for it.
  virtual ~FileExtractManager();
  FileExtractManager(const FileExtractManager&) = delete;
  FileExtractManager& operator=(const FileExtractManager&) = delete;

  // Starts ThreadProc; true when the thread runs.
  virtual bool createThread();
  // Ends a previous extraction, forgets everything of it, and takes the
  // download's folder, file name and segment size (the size the engine
  // downloads in), and the asset's size and extraction folder from the
  // shared data.
  void initialize(const std::string& url, const std::string& targetFolder,
                  const std::string& targetFileName, uint32_t segmentSize);
  bool startManager();
  // Asks the thread to end; it ends cancelled at its next check.
  void closeExtractor();
  // That segment of the file is on disk.
  void addSegmentInfo(int segmentIndex);
  // The engine finished the file: every segment is on disk, under the
  // target name once the part file was renamed.
  void downloadComplete();
  static ZLibCallbackAction unzipCallback(ZLibCBData* data);

  FileExtractState getState() const { return state_.load(); }
  uint64_t getExtractedBytes() const { return extracted_.load(); }
  // Ends once the thread ended (or never started).
  void waitForThread();

 private:
  struct Entry {
    unsigned long centralPosition = 0;
    unsigned long entryNumber = 0;
    uint64_t localHeaderOffset = 0;
    uint64_t compressedSize = 0;
    int32_t endSegment = -1;  // -1 until read from the local header
    bool extracted = false;
  };
  struct SegmentEntries {
    bool done = false;  // every entry starting in this segment is extracted
    std::vector<Entry> entries;
  };

  static void ThreadProc(void* manager);
  void run();
  bool written(int64_t from, int64_t to);
  // Opens the part file, or the target once it was renamed.
  bool openArchive();
  bool populateFileList();
  // Runs passes until every entry is extracted or a close; false on a
  // failed entry.
  bool extractionPasses();
  // The segment holding the entry's last byte, read from its local header
  // once that is on disk; false while it is not, or when it is damaged
  // (`damaged` set).
  bool entryEnd(Entry& entry, bool& damaged);
  void fail(const char* what);
  bool closing() const { return state_ == FE_STATE_CLOSE_REQUESTED; }

  bool centralDirectoryOnDisk_ = false;
  bool archiveOpen_ = false;
  bool fileListComplete_ = false;
  std::atomic<FileExtractState> state_{FE_STATE_INITIALISED};
  uint32_t segmentSize_ = 0;
  std::atomic<uint64_t> extracted_{0};
  std::mutex segmentsLock_;
  std::vector<bool> segments_;  // guarded by segmentsLock_; written marks by index
  std::atomic<bool> complete_{false};
  std::map<int32_t, SegmentEntries> fileList_;  // by start segment
  std::vector<Entry> folders_;                  // made before any file
  std::string targetFolder_;
  std::string targetFileName_;
  platform::ScopedFd archiveFd_;  // the archive opened, for its local headers
  uint64_t assetSize_ = 0;
  std::string destination_;
  AssetGlobalData& data_;
  KIVOUtils::NativeThread thread_{false};
  bool threadStarted_ = false;
  UnzipHandler unzip_{nullptr};
};

}  // namespace oravo::PackageDownloadManager
