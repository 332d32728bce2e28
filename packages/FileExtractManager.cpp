#include "packages/FileExtractManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "foundation/utils/StringUtils.h"
#include "packages/AssetGlobalData.h"
#include "packages/ExtractionFolder.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {

// How long a wait for the part file or its renaming lasts between looks.
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr char kPartSuffix[] = ".txpdownload";
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint64_t kLocalHeaderSize = 30;
// Entries inflated at most at once. One thread sharing the processor with
// the downloading threads falls behind a fast download; two to four keep up
// with it (measured alike), four leaving room for slower processors.
constexpr unsigned kMaxInflaters = 4;

uint32_t Little(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// At least two even on one processor: an entry waiting for its bytes leaves
// it to another.
unsigned Inflaters() {
  return std::max(2u, std::min(kMaxInflaters, std::thread::hardware_concurrency()));
}

// The path below the destination an entry makes or changes: its own, or for
// AppleDouble data ("__MACOSX/<folders>/._<owner>") its owner's. Empty for a
// name that is refused anyway.
std::string TouchedPath(const std::string& name) {
  std::vector<std::string> parts;
  std::string why;
  if (!ExtractionFolder::SplitName(name, parts, why)) return {};
  std::string& leaf = parts.back();
  if (parts.size() > 1 && parts.front() == "__MACOSX" && leaf.size() > 2 &&
      leaf.compare(0, 2, "._") == 0) {
    leaf.erase(0, 2);
    parts.erase(parts.begin());
  }
  return StringUtils::CombineStrings(parts, "/");
}

}  // namespace

FileExtractManager::FileExtractManager(AssetGlobalData& data) : data_(data) {
  unzip_.setWaitForBytes([this](uint64_t from, uint64_t to) { return waitForBytes(from, to); });
}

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
  (void)unzip_.closeZip();
  archiveFd_.reset();
  {
    std::lock_guard<std::mutex> hold(segmentsLock_);
    segments_.clear();
    complete_ = false;
    nextEntry_ = 0;
    entriesDone_.clear();
    firstUndone_ = 0;
  }
  files_.clear();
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
    if (state_.compare_exchange_weak(now, FE_STATE_CLOSE_REQUESTED)) break;
  }
  // Taken so a waiter either sees the close or is already waiting for it.
  { std::lock_guard<std::mutex> hold(segmentsLock_); }
  segmentsChanged_.notify_all();
}

void FileExtractManager::addSegmentInfo(int segmentIndex) {
  if (segmentIndex < 0) return;
  {
    std::lock_guard<std::mutex> hold(segmentsLock_);
    const auto index = static_cast<size_t>(segmentIndex);
    if (index >= segments_.size()) segments_.resize(index + 1, false);
    segments_[index] = true;
  }
  segmentsChanged_.notify_all();
}

void FileExtractManager::downloadComplete() {
  {
    std::lock_guard<std::mutex> hold(segmentsLock_);
    complete_ = true;
  }
  segmentsChanged_.notify_all();
}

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

bool FileExtractManager::written(int64_t from, int64_t to) const {
  if (complete_) return true;
  if (from < 0 || to < from || static_cast<size_t>(to) >= segments_.size()) return false;
  for (int64_t i = from; i <= to; ++i)
    if (!segments_[static_cast<size_t>(i)]) return false;
  return true;
}

bool FileExtractManager::waitForSegments(int64_t from, int64_t to) {
  std::unique_lock<std::mutex> hold(segmentsLock_);
  segmentsChanged_.wait(hold, [&] { return !running() || written(from, to); });
  return running();
}

bool FileExtractManager::waitForBytes(uint64_t from, uint64_t to) {
  // Bytes past the asset never arrive: the read finds the file's end itself.
  to = std::min(to, assetSize_);
  if (from >= to) return running();
  return waitForSegments(static_cast<int64_t>(from / segmentSize_),
                         static_cast<int64_t>((to - 1) / segmentSize_));
}

void FileExtractManager::waitForNews() {
  std::unique_lock<std::mutex> hold(segmentsLock_);
  if (running()) segmentsChanged_.wait_for(hold, kPoll);
}

void FileExtractManager::fail(const std::string& what) {
  FileExtractState wasRunning = FE_STATE_RUNNING;
  if (!state_.compare_exchange_strong(wasRunning, FE_STATE_FAILED)) return;
  PackageLog::Debug("%s", what.c_str());
  // Taken so a waiter either sees the failure or is already waiting for it.
  { std::lock_guard<std::mutex> hold(segmentsLock_); }
  segmentsChanged_.notify_all();
}

bool FileExtractManager::openArchive(UnzipHandler& unzip, platform::ScopedFd* descriptor) {
  // The engine renames the part file once the download is complete, maybe
  // between the two opens of one path: the next path is tried then. A
  // complete file is looked for under its name first: a part file beside
  // it would be another download's leftover.
  const std::string part = Join(targetFolder_, targetFileName_ + kPartSuffix);
  const std::string whole = Join(targetFolder_, targetFileName_);
  const bool complete = complete_;
  for (const std::string& path : {complete ? whole : part, complete ? part : whole}) {
    platform::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid() || !unzip.openZip2(path.c_str())) continue;
    if (descriptor != nullptr) *descriptor = std::move(fd);
    return true;
  }
  return false;
}

bool FileExtractManager::openWhenReady() {
  // The workflow queues the last segments first: they hold the archive's end
  // record.
  const int64_t last = static_cast<int64_t>((assetSize_ - 1) / segmentSize_);
  if (!waitForSegments(std::max<int64_t>(last - 1, 0), last)) return false;
  for (;;) {
    // Read first: a download seen complete before a failed open stays failed.
    const bool complete = complete_;
    if (openArchive(unzip_, &archiveFd_)) break;
    if (closing()) return false;
    if (complete) {
      fail("The downloaded archive does not open");
      return false;
    }
    waitForNews();
  }
  PackageLog::Debug("zip central directory marker is downloaded.");
  const int64_t central = static_cast<int64_t>(unzip_.getcentralOffset() / segmentSize_);
  if (central > last) {
    fail("The archive's central directory lies past its end");
    return false;
  }
  if (!waitForSegments(central, last)) return false;
  // Opened again: what was read of the directory before it was all on disk
  // is forgotten.
  if (!openArchive(unzip_, &archiveFd_)) {
    if (!closing()) fail("The downloaded archive does not open");
    return false;
  }
  PackageLog::Debug("zip central directory and filelist are downloaded ");
  return true;
}

void FileExtractManager::run() {
  PackageLog::Debug("Starting the overlapped extraction.");
  FileExtractState initial = FE_STATE_INITIALISED;
  if (!state_.compare_exchange_strong(initial, FE_STATE_RUNNING)) return;
  if (assetSize_ == 0 || segmentSize_ == 0 || destination_.empty())
    return fail("The overlapped extraction has no asset size, segment size or folder");
  const bool listed = openWhenReady() && populateFileList();
  if (listed) PackageLog::Debug("zip file list is populated");
  if (listed && extractFiles()) {
    if (!unzip_.handleSymlinks()) {
      fail("The archive's links could not be made");
    } else {
      // A close ends the extraction cancelled, never done.
      FileExtractState wasRunning = FE_STATE_RUNNING;
      (void)state_.compare_exchange_strong(wasRunning, FE_STATE_DONE);
    }
  }
  (void)unzip_.closeZip();
  archiveFd_.reset();
}

bool FileExtractManager::populateFileList() {
  files_.clear();
  folders_.clear();
  bool more = unzip_.gotoFirstFile(nullptr);
  while (more) {
    UZ_FileInfo info;
    Entry entry;
    if (!unzip_.getFileInfo(info) ||
        !unzip_.getFileOffset(entry.centralPosition, entry.entryNumber)) {
      fail("The archive's file list could not be read");
      return false;
    }
    entry.localHeaderOffset = info.localHeaderOffset;
    entry.compressedSize = info.compressedSize;
    entry.name = info.fileName;
    (info.isFolder ? folders_ : files_).push_back(entry);
    more = unzip_.gotoNextFile(nullptr);
  }
  // In file order, the order the bytes arrive in.
  std::stable_sort(files_.begin(), files_.end(), [](const Entry& a, const Entry& b) {
    return a.localHeaderOffset < b.localHeaderOffset;
  });
  orderSharedPaths();
  unzip_.setCallback(&FileExtractManager::unzipCallback, this);
  // Folders wait for no segment: they are made (with their modes) first.
  for (const Entry& folder : folders_) {
    if (!unzip_.gotoFile(folder.centralPosition, folder.entryNumber) ||
        !unzip_.unzipFile(destination_.c_str(), false, UnzipHandler::kEntryModes, true)) {
      fail("The archive's folders could not be made");
      return false;
    }
  }
  return true;
}

bool FileExtractManager::localHeaderSound(const Entry& entry) {
  const uint64_t header = entry.localHeaderOffset;
  unsigned char bytes[kLocalHeaderSize];
  if (pread(archiveFd_.get(), bytes, sizeof bytes, static_cast<off_t>(header)) !=
          static_cast<ssize_t>(sizeof bytes) ||
      Little(bytes, 4) != kLocalHeaderSignature)
    return false;
  // The local header's own name and extra lengths: they may differ from the
  // central directory's.
  const uint64_t end = header + kLocalHeaderSize + Little(bytes + 26, 2) + Little(bytes + 28, 2) +
                       entry.compressedSize;
  return end >= header && end <= assetSize_;
}

void FileExtractManager::orderSharedPaths() {
  std::set<std::string> paths;    // made or changed by the entries so far
  std::set<std::string> folders;  // on their way
  for (Entry& entry : files_) {
    const std::string path = TouchedPath(entry.name);
    bool shared = paths.count(path) > 0 || folders.count(path) > 0;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      shared = shared || paths.count(folder) > 0;
      folders.insert(folder);
    }
    paths.insert(path);
    entry.afterEarlier = shared;
  }
}

bool FileExtractManager::extractFiles() {
  {
    std::lock_guard<std::mutex> hold(segmentsLock_);
    nextEntry_ = 0;
    entriesDone_.assign(files_.size(), false);
    firstUndone_ = 0;
  }
  // minizip's archives are not shared between threads: each inflater opens
  // its own.
  std::vector<std::unique_ptr<UnzipHandler>> handlers;
  while (handlers.size() < std::min<size_t>(Inflaters(), files_.size())) {
    auto unzip = std::make_unique<UnzipHandler>(nullptr);
    unzip->setWaitForBytes([this](uint64_t from, uint64_t to) { return waitForBytes(from, to); });
    if (!openArchive(*unzip, nullptr)) {
      fail("The downloaded archive does not open");
      return false;
    }
    unzip->setCallback(&FileExtractManager::unzipCallback, this);
    handlers.push_back(std::move(unzip));
  }
  std::vector<std::thread> inflaters;
  for (size_t i = 1; i < handlers.size(); ++i) {
    try {
      inflaters.emplace_back([this, &unzip = *handlers[i]] { inflateEntries(unzip); });
    } catch (const std::system_error&) {
      break;  // fewer inflaters unpack it all the same
    }
  }
  if (!handlers.empty()) inflateEntries(*handlers.front());
  for (std::thread& inflater : inflaters) inflater.join();
  return running();
}

void FileExtractManager::inflateEntries(UnzipHandler& unzip) {
  size_t index = 0;
  while (takeEntry(index) && extractEntry(unzip, index)) entryDone(index, unzip);
}

bool FileExtractManager::takeEntry(size_t& index) {
  std::lock_guard<std::mutex> hold(segmentsLock_);
  if (!running() || nextEntry_ >= files_.size()) return false;
  index = nextEntry_++;
  return true;
}

bool FileExtractManager::waitForEarlierEntries(size_t index) {
  std::unique_lock<std::mutex> hold(segmentsLock_);
  segmentsChanged_.wait(hold, [&] { return !running() || firstUndone_ >= index; });
  return running();
}

void FileExtractManager::entryDone(size_t index, UnzipHandler& unzip) {
  {
    std::lock_guard<std::mutex> hold(segmentsLock_);
    // Entries of one link path are done in file order: the first record wins.
    unzip_.adoptLinks(unzip);
    entriesDone_[index] = true;
    while (firstUndone_ < entriesDone_.size() && entriesDone_[firstUndone_]) ++firstUndone_;
  }
  segmentsChanged_.notify_all();
}

bool FileExtractManager::extractEntry(UnzipHandler& unzip, size_t index) {
  const Entry& entry = files_[index];
  if (entry.afterEarlier && !waitForEarlierEntries(index)) return false;
  if (!waitForBytes(entry.localHeaderOffset, entry.localHeaderOffset + kLocalHeaderSize))
    return false;
  if (!localHeaderSound(entry)) {
    failEntry(entry);
    return false;
  }
  // The entry's data is read as it arrives, each read waiting for its
  // segments.
  if (!unzip.gotoFile(entry.centralPosition, entry.entryNumber) ||
      !unzip.unzipFile(destination_.c_str(), false, UnzipHandler::kEntryModes, true)) {
    // An entry stopped by a close or another entry's failure is no failure.
    if (!running()) return false;
    failEntry(entry);
    return false;
  }
  return true;
}

void FileExtractManager::failEntry(const Entry& entry) {
  // Named as the sequential extraction names it: by the entry's place in the
  // central directory and the segment its local header starts in.
  char line[128];
  std::snprintf(line, sizeof line, "Error in extracting file %d  starting in segment %d ",
                static_cast<int>(entry.centralPosition),
                static_cast<int>(entry.localHeaderOffset / segmentSize_));
  fail(line);
}

}  // namespace oravo::PackageDownloadManager
