#include "packages/FileExtractManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "packages/AssetGlobalData.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr char kPartSuffix[] = ".txpdownload";
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint64_t kLocalHeaderSize = 30;

uint32_t Little(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

FileExtractManager::FileExtractManager(AssetGlobalData& data) : data_(data) {}

FileExtractManager::~FileExtractManager() {
  closeExtractor();
  waitForThread();
}

bool FileExtractManager::createThread() {
  threadStarted_ = thread_.createNativeThread(&FileExtractManager::ThreadProc, this);
  return threadStarted_ && thread_.getHandle() != 0;
}

void FileExtractManager::initialize(const std::string&, const std::string& targetFolder,
                                    const std::string& targetFileName, uint32_t segmentSize) {
  // A previous extraction still running is ended first.
  closeExtractor();
  waitForThread();
  centralDirectoryOnDisk_ = archiveOpen_ = fileListComplete_ = false;
  (void)unzip_.closeZip();
  archiveFd_.reset();
  {
    std::lock_guard<std::mutex> hold(segmentsLock_);
    segments_.clear();
  }
  complete_ = false;
  fileList_.clear();
  folders_.clear();
  state_ = FE_STATE_INITIALISED;
  segmentSize_ = segmentSize;
  extracted_ = 0;
  targetFolder_ = targetFolder;
  targetFileName_ = targetFileName;
  assetSize_ = data_.asset() ? data_.asset()->getAssetSize() : 0;
  destination_ = data_.request().extractionFolder;
}

bool FileExtractManager::startManager() { return createThread(); }

void FileExtractManager::closeExtractor() {
  FileExtractState now = state_.load();
  // An ended extraction keeps its end.
  while (now == FE_STATE_INITIALISED || now == FE_STATE_RUNNING) {
    if (state_.compare_exchange_weak(now, FE_STATE_CLOSE_REQUESTED)) return;
  }
}

void FileExtractManager::addSegmentInfo(int segmentIndex) {
  if (segmentIndex < 0) return;
  std::lock_guard<std::mutex> hold(segmentsLock_);
  const auto index = static_cast<size_t>(segmentIndex);
  if (index >= segments_.size()) segments_.resize(index + 1, false);
  segments_[index] = true;
}

void FileExtractManager::downloadComplete() { complete_ = true; }

ZLibCallbackAction FileExtractManager::unzipCallback(ZLibCBData* data) {
  if (data == nullptr || data->context == nullptr) return ZLIB_CB_CONTINUE;
  static_cast<FileExtractManager*>(data->context)->extracted_ += data->byteCount;
  return ZLIB_CB_CONTINUE;
}

void FileExtractManager::waitForThread() {
  if (!threadStarted_) return;
  (void)thread_.waitForFinish();
  threadStarted_ = false;
}

void FileExtractManager::ThreadProc(void* manager) {
  static_cast<FileExtractManager*>(manager)->run();
}

bool FileExtractManager::written(int64_t from, int64_t to) {
  if (complete_) return true;
  std::lock_guard<std::mutex> hold(segmentsLock_);
  if (from < 0 || to < from || static_cast<size_t>(to) >= segments_.size()) return false;
  for (int64_t i = from; i <= to; ++i)
    if (!segments_[static_cast<size_t>(i)]) return false;
  return true;
}

void FileExtractManager::fail(const char* what) {
  PackageLog::Debug("%s", what);
  (void)unzip_.closeZip();
  archiveFd_.reset();
  FileExtractState running = FE_STATE_RUNNING;
  (void)state_.compare_exchange_strong(running, FE_STATE_FAILED);
}

bool FileExtractManager::openArchive() {
  // The engine renames the part file once the download is complete.
  for (const std::string& path :
       {Join(targetFolder_, targetFileName_ + kPartSuffix), Join(targetFolder_, targetFileName_)}) {
    platform::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) continue;
    if (!unzip_.openZip2(path.c_str())) return false;
    archiveFd_ = std::move(fd);
    return true;
  }
  return false;
}

void FileExtractManager::run() {
  PackageLog::Debug("Starting the overlapped extraction.");
  FileExtractState initial = FE_STATE_INITIALISED;
  if (!state_.compare_exchange_strong(initial, FE_STATE_RUNNING)) return;
  if (assetSize_ == 0 || segmentSize_ == 0 || destination_.empty())
    return fail("The overlapped extraction has no asset size, segment size or folder");
  const int64_t last = static_cast<int64_t>((assetSize_ - 1) / segmentSize_);
  while (state_ == FE_STATE_RUNNING) {
    // Read first: a download seen complete before a failed open stays failed.
    const bool complete = complete_;
    if (!written(last, last) || (last > 0 && !written(last - 1, last - 1))) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    if (!archiveOpen_) {
      if (!openArchive()) {
        if (complete) return fail("The downloaded archive does not open");
        std::this_thread::sleep_for(kPoll);
        continue;
      }
      PackageLog::Debug("zip central directory marker is downloaded.");
      archiveOpen_ = true;
    }
    if (!centralDirectoryOnDisk_) {
      const int64_t central = static_cast<int64_t>(unzip_.getcentralOffset() / segmentSize_);
      if (central > last) return fail("The archive's central directory lies past its end");
      if (!written(central, last)) {
        std::this_thread::sleep_for(kPoll);
        continue;
      }
      // Opened again: what was read of the directory before it was all on
      // disk is forgotten.
      archiveOpen_ = false;
      if (!openArchive()) return fail("The downloaded archive does not open");
      archiveOpen_ = true;
      PackageLog::Debug("zip central directory and filelist are downloaded ");
      centralDirectoryOnDisk_ = true;
    }
    if (!fileListComplete_) {
      if (!populateFileList()) return fail("The archive's file list could not be read");
      PackageLog::Debug("zip file list is populated");
    }
    if (!extractionPasses()) return;
    if (closing()) break;
    if (!unzip_.handleSymlinks()) return fail("The archive's links could not be made");
    FileExtractState running = FE_STATE_RUNNING;
    (void)state_.compare_exchange_strong(running, FE_STATE_DONE);
  }
  // A close ends the extraction cancelled, never done.
  (void)unzip_.closeZip();
  archiveFd_.reset();
}

bool FileExtractManager::populateFileList() {
  fileList_.clear();
  folders_.clear();
  bool more = unzip_.gotoFirstFile(nullptr);
  while (more) {
    UZ_FileInfo info;
    Entry entry;
    if (!unzip_.getFileInfo(info) ||
        !unzip_.getFileOffset(entry.centralPosition, entry.entryNumber))
      return false;
    entry.localHeaderOffset = info.localHeaderOffset;
    entry.compressedSize = info.compressedSize;
    if (info.isFolder) {
      folders_.push_back(entry);
    } else {
      fileList_[static_cast<int32_t>(entry.localHeaderOffset / segmentSize_)].entries.push_back(
          entry);
    }
    more = unzip_.gotoNextFile(nullptr);
  }
  unzip_.setCallback(&FileExtractManager::unzipCallback, this);
  // Folders wait for no segment: they are made (with their modes) first.
  for (const Entry& folder : folders_) {
    if (!unzip_.gotoFile(folder.centralPosition, folder.entryNumber) ||
        !unzip_.unzipFile(destination_.c_str(), false, UnzipHandler::kEntryModes, true))
      return false;
  }
  fileListComplete_ = true;
  return true;
}

bool FileExtractManager::entryEnd(Entry& entry, bool& damaged) {
  damaged = false;
  if (entry.endSegment >= 0) return true;
  const uint64_t header = entry.localHeaderOffset;
  if (!written(static_cast<int64_t>(header / segmentSize_),
               static_cast<int64_t>((header + kLocalHeaderSize - 1) / segmentSize_)))
    return false;
  unsigned char bytes[kLocalHeaderSize];
  damaged = pread(archiveFd_.get(), bytes, sizeof bytes, static_cast<off_t>(header)) !=
                static_cast<ssize_t>(sizeof bytes) ||
            Little(bytes, 4) != kLocalHeaderSignature;
  if (damaged) return false;
  // The local header's own name and extra lengths: they may differ from the
  // central directory's.
  const uint64_t end = header + kLocalHeaderSize + Little(bytes + 26, 2) + Little(bytes + 28, 2) +
                       entry.compressedSize;
  if (end > assetSize_) {
    damaged = true;
    return false;
  }
  entry.endSegment = static_cast<int32_t>((end - 1) / segmentSize_);
  return true;
}

bool FileExtractManager::extractionPasses() {
  while (!closing()) {
    bool pending = false;
    bool extractedAny = false;
    for (auto& [start, segment] : fileList_) {
      if (segment.done) continue;
      segment.done = true;
      for (Entry& entry : segment.entries) {
        if (entry.extracted) continue;
        segment.done = false;
        pending = true;
        bool damaged = false;
        if (!entryEnd(entry, damaged)) {
          if (!damaged) continue;
          fail("An entry's local header is damaged");
          return false;
        }
        if (!written(start, entry.endSegment)) continue;
        if (!unzip_.gotoFile(entry.centralPosition, entry.entryNumber) ||
            !unzip_.unzipFile(destination_.c_str(), false, UnzipHandler::kEntryModes, true)) {
          PackageLog::Debug("Error in extracting file %d  starting in segment %d ",
                            static_cast<int>(entry.centralPosition), start);
          fail("An entry could not be extracted");
          return false;
        }
        entry.extracted = true;
        extractedAny = true;
      }
    }
    if (!pending) return true;
    if (!extractedAny) std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace oravo::PackageDownloadManager
