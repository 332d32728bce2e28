#pragma once

#include <ioapi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/ScopedFd.h"

namespace oravo::PackageDownloadManager {

// The archive file minizip reads, opened once as a regular file (never
// through a link at its path) and read through that descriptor, with two
// read-ahead windows: minizip reads its records a few bytes at a time, and
// goes back and forth between the central directory and the entries' data.
class ZipFileStream {
 public:
  // Waits until bytes [from, to) of the file are on disk; false when the
  // wait was given up (the reader is closing).
  using WaitForBytes = std::function<bool(uint64_t from, uint64_t to)>;

  ZipFileStream();
  ZipFileStream(const ZipFileStream&) = delete;
  ZipFileStream& operator=(const ZipFileStream&) = delete;

  // False, with errno set, when the path is not a regular file that can be
  // read.
  [[nodiscard]] bool open(const std::string& path);
  void close();
  bool isOpen() const { return fd_.valid(); }

  // minizip's I/O over this stream (unzOpen2_64 with any file name); valid
  // while the stream lives.
  zlib_filefunc64_def functions();

  // Exactly `size` bytes at `offset`, past the window; false when the file
  // is shorter or a read fails.
  [[nodiscard]] bool readAt(uint64_t offset, void* buffer, size_t size) const;
  // The file's size now (it may still grow while it downloads); 0 on failure.
  uint64_t size() const;
  // Drops the windows, so bytes written to the file since are read afresh.
  void forget();
  // Every read first waits for its bytes through `wait` (none: reads what is
  // there). Kept across open and close. Bytes a window read ahead past a
  // wait are only fresh until the next forget().
  void setWaitForBytes(WaitForBytes wait) { waitForBytes_ = std::move(wait); }
  // The last read gave up its wait.
  bool interrupted() const { return interrupted_; }

 private:
  static voidpf Open(voidpf opaque, const void* name, int mode);
  static uLong Read(voidpf opaque, voidpf stream, void* buffer, uLong size);
  static uLong Write(voidpf opaque, voidpf stream, const void* buffer, uLong size);
  static ZPOS64_T Tell(voidpf opaque, voidpf stream);
  static long Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
  static int Close(voidpf opaque, voidpf stream);
  static int Error(voidpf opaque, voidpf stream);

  // Up to `size` bytes at the position; fewer only at the file's end.
  size_t read(void* buffer, size_t size);
  bool arrived(uint64_t from, uint64_t size) const;

  struct Window {
    std::vector<char> bytes;
    uint64_t start = 0;
    size_t length = 0;
    uint64_t used = 0;  // when it last served a read
  };

  platform::ScopedFd fd_;
  uint64_t position_ = 0;
  int error_ = 0;
  Window windows_[2];
  uint64_t reads_ = 0;
  WaitForBytes waitForBytes_;
  mutable bool interrupted_ = false;
};

}  // namespace oravo::PackageDownloadManager
