#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
// thread of its own opens the archive once its central directory is on
// disk, then unpacks the entries, several at once, handing them out in file
// order, each as soon as its local header is on disk and inflating its data
// as the segments holding it arrive. A file gets its name only once all its
// data passed its CRC check. An entry that makes or changes a path an
// earlier entry made or changed starts only once every earlier entry is
// done, so the tree is the one a sequential extraction gives.
//
// addSegmentInfo and downloadComplete run on the engine's threads;
// initialize, startManager and closeExtractor on the manager thread. The
// extraction thread lists the archive and makes its folders and links; it
// and the inflating threads it starts (each with an UnzipHandler of its own)
// only update the extracted bytes and the state, which any thread may read.
// They wait for segments on a condition that addSegmentInfo,
// downloadComplete, closeExtractor and a failure signal, so a close or the
// first failed entry ends every wait at once, even mid-entry.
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
    std::string name;
    // It makes or changes a path an earlier entry made or changed: it starts
    // once every earlier entry is done.
    bool afterEarlier = false;
  };

  static void ThreadProc(void* manager);
  void run();
  // Every segment in [from, to] is on disk; segmentsLock_ held.
  bool written(int64_t from, int64_t to) const;
  // Waits until every segment in [from, to] is on disk; false on a close.
  bool waitForSegments(int64_t from, int64_t to);
  // Waits until bytes [from, to) of the asset are on disk; false on a close.
  bool waitForBytes(uint64_t from, uint64_t to);
  // Waits for the next segment, the download's end or a close, at most a
  // moment.
  void waitForNews();
  // Opens the part file, or the target once it was renamed, in `unzip`;
  // `descriptor`, when given, gets the file opened once more.
  bool openArchive(UnzipHandler& unzip, platform::ScopedFd* descriptor);
  // Opens the archive once its central directory is on disk; false on a
  // close or a failure.
  bool openWhenReady();
  bool populateFileList();
  // Marks the entries that must wait for every earlier one.
  void orderSharedPaths();
  // Unpacks the files, several at once, each as its bytes arrive; false on a
  // failed entry. Ends early on a close.
  bool extractFiles();
  // Unpacks the entries handed out to it with `unzip` until none is left, a
  // close or a failure.
  void inflateEntries(UnzipHandler& unzip);
  // The next entry in file order; false when none is left or the extraction
  // stopped.
  bool takeEntry(size_t& index);
  // Unpacks entry `index` with `unzip`; false when it failed or the
  // extraction stopped.
  bool extractEntry(UnzipHandler& unzip, size_t index);
  // Waits until every entry before `index` is done; false when the
  // extraction stopped.
  bool waitForEarlierEntries(size_t index);
  // Entry `index` is done; the links `unzip` recorded join the others.
  void entryDone(size_t index, UnzipHandler& unzip);
  // The entry's local header, once on disk, is one and puts its data inside
  // the asset.
  bool localHeaderSound(const Entry& entry);
  // Ends the extraction failed and stops every wait; only the first failure
  // is logged, as `what`.
  void fail(const std::string& what);
  // Fails the extraction for an entry that could not be extracted.
  void failEntry(const Entry& entry);
  bool closing() const { return state_ == FE_STATE_CLOSE_REQUESTED; }
  bool running() const { return state_ == FE_STATE_RUNNING; }

  std::atomic<FileExtractState> state_{FE_STATE_INITIALISED};
  uint32_t segmentSize_ = 0;
  std::atomic<uint64_t> extracted_{0};
  std::mutex segmentsLock_;
  // A segment, the download's end, an entry done, a close or a failure.
  std::condition_variable segmentsChanged_;
  std::vector<bool> segments_;  // guarded by segmentsLock_; written marks by index
  // Guarded by segmentsLock_: the next entry to hand out, which are done and
  // the first not done.
  size_t nextEntry_ = 0;
  std::vector<bool> entriesDone_;
  size_t firstUndone_ = 0;
  std::atomic<bool> complete_{false};
  std::vector<Entry> files_;    // in file order
  std::vector<Entry> folders_;  // made before any file
  std::string targetFolder_;
  std::string targetFileName_;
  platform::ScopedFd archiveFd_;  // the archive opened, for its local headers
  uint64_t assetSize_ = 0;
  std::string destination_;
  AssetGlobalData& data_;
  KIVOUtils::NativeThread thread_{false};
  bool threadStarted_ = false;
  // Lists the archive, makes its folders and, once every entry is done, its
  // links.
  UnzipHandler unzip_{nullptr};
};

}  // namespace oravo::PackageDownloadManager
