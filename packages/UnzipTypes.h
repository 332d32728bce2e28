#pragma once

#include <cstdint>
#include <string>

namespace oravo::PackageDownloadManager {

// What the extraction callback answers.
enum ZLibCallbackAction : uint32_t {
  ZLIB_CB_CONTINUE = 0,
  ZLIB_CB_STOP = 1,  // the entry, and the extraction, fail
  ZLIB_CB_SKIP = 2,  // when an entry is about to be written: it counts as done unwritten
};

// What a callback is told (ZLibCBData::action).
enum ZLibCallbackStep : uint32_t {
  ZLIB_CB_ENTRY_STARTING = 1,  // a file is about to be written
  ZLIB_CB_CHUNK_WRITTEN = 2,   // byteCount more bytes of it were written
  ZLIB_CB_ENTRY_DONE = 3,      // an entry, folder or link is finished
};

// The record a callback receives, reused for every call; entry name and
// output path are cleared after each call.
struct ZLibCBData {
  uint32_t action = 0;     // ZLibCallbackStep
  uint64_t byteCount = 0;  // the chunk's size for ZLIB_CB_CHUNK_WRITTEN, else 0
  void* context = nullptr;
  std::string entryName;
  std::string outputPath;
  uint32_t isFolder = 0;  // 1 for a folder entry
};

using ZLibCallback = ZLibCallbackAction (*)(ZLibCBData*);

// One entry of an archive, as UnzipHandler::getFileInfo reads it from the
// central directory.
struct UZ_FileInfo {
  static constexpr size_t kNameSize = 1024;
  static constexpr size_t kCommentSize = 255;

  char fileName[kNameSize] = {};  // NUL-terminated (cut when longer), "\" as "/"
  char comment[kCommentSize] = {};
  uint64_t versionMadeBy = 0;
  uint64_t versionNeeded = 0;
  uint64_t flags = 0;
  uint64_t compressionMethod = 0;
  uint64_t dosDate = 0;
  uint64_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t internalAttributes = 0;
  uint64_t unixMode = 0;           // the external attributes >> 16
  uint64_t localHeaderOffset = 0;  // in the file
  uint64_t fileNameLength = 0;     // as the central directory gives them
  uint64_t extraFieldLength = 0;
  bool isFolder = false;  // the name ends with "/"
};

}  // namespace oravo::PackageDownloadManager
