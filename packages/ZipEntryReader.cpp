/*
 * Reads one entry that minizip has opened, taking its compressed bytes straight from the archive
 * file through the caller's ReadAt rather than through minizip. read() opens the entry raw so that
 * minizip checks the local header and reports the method without inflating, finds where the data
 * starts, runs pump() and then closes the entry whatever pump() returned. pump() either passes
 * stored bytes through or inflates deflated ones, and feeds every piece to an Output. Output
 * counts the bytes, keeps the running CRC, forwards them to the sink and, at the end, compares
 * both against Expected. The two kBufferSize buffers belong to the reader and are reused by every
 * call.
 */
#include "packages/ZipEntryReader.h"

#include <unzip.h>
#include <zlib.h>

namespace oravo::PackageDownloadManager {

namespace {

constexpr int kStored = 0;

// Counts, checks and hands on what an entry's data yields.
class Output {
 public:
  // Holds references only, so it must not outlive the Expected, sink and reason it was given;
  // pump() keeps it on its own stack.
  Output(const ZipEntryReader::Expected& expected, const ZipEntryReader::Sink& sink,
         std::string& why)
      : expected_(expected), sink_(sink), why_(why) {}

  bool take(const char* data, size_t size) {
    // total_ never exceeds expected_.size, so the subtraction cannot wrap: with size 100 and
    // total_ 90, a 20-byte piece is refused.
    if (size > expected_.size - total_) {
      why_ = "its data runs past its recorded length";
      return false;
    }
    total_ += size;
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size);
    // Empty pieces still count toward the CRC but never reach the sink.
    return size == 0 || sink_(data, size);
  }

  bool complete() {
    if (total_ != expected_.size) {
      why_ = "its data ended after " + std::to_string(total_) + " of its " +
             std::to_string(expected_.size) + " bytes";
      return false;
    }
    if (crc_ != expected_.crc) {
      why_ = "its data failed its CRC check";
      return false;
    }
    return true;
  }

 private:
  const ZipEntryReader::Expected& expected_;
  const ZipEntryReader::Sink& sink_;
  std::string& why_;
  uint64_t total_ = 0;
  // The CRC of no bytes, the seed every crc32_z chain starts from.
  uLong crc_ = crc32_z(0, nullptr, 0);
};

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

}  // namespace

ZipEntryReader::ZipEntryReader() : input_(new char[kBufferSize]), output_(new char[kBufferSize]) {}

bool ZipEntryReader::read(void* zip, const Expected& expected, const ReadAt& read, const Sink& sink,
                          std::string& why) {
  why.clear();
  int method = 0, level = 0;
  // The last argument asks for raw mode, so minizip returns the method and leaves decompression to
  // pump().
  if (unzOpenCurrentFile2(static_cast<unzFile>(zip), &method, &level, 1) != UNZ_OK) {
    why = "its data cannot be opened";
    return false;
  }
  // The offset in the file just past the local header, where the entry's own bytes begin.
  const uint64_t dataAt = unzGetCurrentFileZStreamPos64(static_cast<unzFile>(zip));
  const bool pumped = pump(method, dataAt, expected, read, sink, why);
  unzCloseCurrentFile(static_cast<unzFile>(zip));
  return pumped;
}

bool ZipEntryReader::pump(int method, uint64_t dataAt, const Expected& expected, const ReadAt& read,
                          const Sink& sink, std::string& why) {
  if (method != kStored && method != Z_DEFLATED) {
    why = "its compression method " + std::to_string(method) + " is not supported";
    return false;
  }
  Output output(expected, sink, why);
  z_stream stream{};
  std::unique_ptr<z_stream, InflateEnd> inflating;
  if (method == Z_DEFLATED) {
    // Negative window bits mean raw deflate with no zlib header, which is how ZIP entries store
    // it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      why = "its data cannot be inflated";
      return false;
    }
    // From here every return runs inflateEnd, and only when inflateInit2 succeeded.
    inflating.reset(&stream);
  }
  bool ended = method == kStored;  // stored data ends with its bytes
  // Chunks of at most kBufferSize: a compressedSize of 600000 reads 262144, 262144, then 75712. A
  // deflated entry with compressedSize 0 never enters the loop and fails below.
  for (uint64_t done = 0; done < expected.compressedSize;) {
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(kBufferSize, expected.compressedSize - done));
    // The first test catches dataAt + done wrapping past the largest offset.
    if (dataAt + done < dataAt || !read(dataAt + done, input_.get(), count)) {
      why = "its data lies past the end of the archive";
      return false;
    }
    done += count;
    if (method == kStored) {
      if (!output.take(input_.get(), count)) return false;
      continue;
    }
    stream.next_in = reinterpret_cast<Bytef*>(input_.get());
    stream.avail_in = static_cast<uInt>(count);
    while (stream.avail_in > 0 && !ended) {
      stream.next_out = reinterpret_cast<Bytef*>(output_.get());
      stream.avail_out = static_cast<uInt>(kBufferSize);
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) {
        why = "its data is damaged";
        return false;
      }
      // The inflated count is what inflate left unfilled of the output buffer, subtracted from its
      // size.
      if (!output.take(output_.get(), kBufferSize - stream.avail_out)) return false;
      ended = status == Z_STREAM_END;
    }
    // Bytes after the end of the deflated data are not the entry's.
    if (ended) break;
  }
  // The deflate end marker must fall within compressedSize.
  if (!ended) {
    why = "its deflated data ends early";
    return false;
  }
  return output.complete();
}

}  // namespace oravo::PackageDownloadManager
