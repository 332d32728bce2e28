/*
 * Gives minizip a read-only view of one file descriptor through its 64-bit I/O callback table.
 * functions() fills that table with static callbacks and puts this object in the opaque slot. Open
 * then hands the same pointer back as minizip's stream, and every later callback casts it back.
 * position_ is shared by Read, Seek and Tell, and error_ keeps the errno that Error reports. Each
 * read() first waits through arrived() until its bytes are on disk. It then serves them from one
 * of two read-ahead windows or refills the one used least recently with pread, while large
 * remainders go straight to the caller. readAt() uses neither the windows nor position_.
 */
#include "packages/ZipFileStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/diskimage/DescriptorIO.h"
#include "platform/posix/RegularFile.h"

namespace oravo::PackageDownloadManager {

namespace {
// minizip reads compressed data 16 KiB at a time and records a few bytes at
// a time; one read fills many of either.
constexpr size_t kWindowSize = 256 * 1024;
}  // namespace

ZipFileStream::ZipFileStream() {
  // The buffers are sized once here; forget() only zeroes lengths, so they are reused.
  for (Window& window : windows_) window.bytes.resize(kWindowSize);
}

bool ZipFileStream::open(const std::string& path) {
  close();
  fd_ = platform::OpenRegularFile(path, platform::FinalLink::kRefuse);
  return fd_.valid();
}

void ZipFileStream::close() {
  fd_.reset();
  position_ = 0;
  error_ = 0;
  interrupted_ = false;
  forget();
}

void ZipFileStream::forget() {
  // With length 0 no position falls inside a window, so the next read goes back to the file.
  for (Window& window : windows_) window.length = 0;
}

zlib_filefunc64_def ZipFileStream::functions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &ZipFileStream::Open;
  functions.zread_file = &ZipFileStream::Read;
  functions.zwrite_file = &ZipFileStream::Write;
  functions.ztell64_file = &ZipFileStream::Tell;
  functions.zseek64_file = &ZipFileStream::Seek;
  functions.zclose_file = &ZipFileStream::Close;
  functions.zerror_file = &ZipFileStream::Error;
  functions.opaque = this;
  return functions;
}

bool ZipFileStream::arrived(uint64_t from, uint64_t size) const {
  interrupted_ = false;
  if (!waitForBytes_ || size == 0) return true;
  // The end is clamped on overflow: from UINT64_MAX-1 with size 4 gives UINT64_MAX.
  const uint64_t to = from + size < from ? UINT64_MAX : from + size;
  interrupted_ = !waitForBytes_(from, to);
  return !interrupted_;
}

bool ZipFileStream::readAt(uint64_t offset, void* buffer, size_t size) const {
  return fd_.valid() && arrived(offset, size) &&
         platform::fileio::ReadAt(fd_.get(), offset, buffer, size);
}

uint64_t ZipFileStream::size() const {
  struct stat info {};
  return fd_.valid() && fstat(fd_.get(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

size_t ZipFileStream::read(void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  // reads_ is a clock: each window's used records the read it last served, which the refill choice
  // compares.
  ++reads_;
  if (!arrived(position_, size)) {
    // Reported through Error so minizip sees a failed read rather than an early end.
    error_ = EINTR;
    return 0;
  }
  while (done < size) {
    Window* serving = nullptr;
    for (Window& window : windows_)
      if (position_ >= window.start && position_ < window.start + window.length) serving = &window;
    if (serving != nullptr) {
      const size_t at = static_cast<size_t>(position_ - serving->start);
      // With a window at 1000 of length 262144, position 1100 and 50 bytes wanted: at is 100 and
      // count is 50.
      const size_t count = std::min(size - done, serving->length - at);
      std::memcpy(out + done, serving->bytes.data() + at, count);
      serving->used = reads_;
      done += count;
      position_ += count;
      continue;
    }
    // Large reads go straight to the caller's buffer; small ones refill the
    // window used least recently.
    const bool direct = size - done >= kWindowSize;
    // On a tie, window 0 is refilled; both start with used 0.
    Window& refill = windows_[windows_[0].used <= windows_[1].used ? 0 : 1];
    char* into = direct ? out + done : refill.bytes.data();
    const size_t want = direct ? size - done : kWindowSize;
    // pread leaves the descriptor's own offset alone; position_ alone says where the stream is.
    const ssize_t count = pread(fd_.get(), into, want, static_cast<off_t>(position_));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) error_ = errno;
    // 0 means the file's end and gives a short read, and an error also stops the loop with what
    // was copied so far.
    if (count <= 0) break;
    if (direct) {
      done += static_cast<size_t>(count);
      position_ += static_cast<uint64_t>(count);
    } else {
      // position_ does not move here: the next pass finds this window covering it and copies from
      // it.
      refill.start = position_;
      refill.length = static_cast<size_t>(count);
    }
  }
  return done;
}

voidpf ZipFileStream::Open(voidpf opaque, const void*, int mode) {
  auto* self = static_cast<ZipFileStream*>(opaque);
  // Only read mode is accepted, and only on an already opened descriptor.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !self->isOpen())
    return nullptr;
  self->position_ = 0;
  self->error_ = 0;
  return self;
}

uLong ZipFileStream::Read(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(static_cast<ZipFileStream*>(stream)->read(buffer, size));
}

uLong ZipFileStream::Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZipFileStream::Tell(voidpf, voidpf stream) {
  return static_cast<ZipFileStream*>(stream)->position_;
}

long ZipFileStream::Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* self = static_cast<ZipFileStream*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    base = self->position_;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    base = self->size();
  else if (origin != ZLIB_FILEFUNC_SEEK_SET)
    return -1;
  // Positions past the file's end are allowed; a read there returns 0. Only a sum above UINT64_MAX
  // is refused.
  if (offset > UINT64_MAX - base) return -1;
  self->position_ = base + offset;
  return 0;
}

// The descriptor belongs to the stream, not to minizip's open archive.
int ZipFileStream::Close(voidpf, voidpf) { return 0; }

// error_ holds the errno of a failed pread, or EINTR after a given-up wait, and is cleared only by
// Open or close().
int ZipFileStream::Error(voidpf, voidpf stream) {
  return static_cast<ZipFileStream*>(stream)->error_;
}

}  // namespace oravo::PackageDownloadManager
