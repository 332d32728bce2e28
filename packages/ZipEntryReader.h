#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oravo::PackageDownloadManager {

// Reads the data of an archive's current entry, once minizip has opened it
// and checked its local header: reads the stored or deflated bytes from the
// file itself, inflates them with large buffers (zlib is a fifth faster fed
// 256 KiB at a time than the 16 KiB minizip reads, which it also copies a
// byte at a time) and checks them against the entry's record: its length
// and its CRC-32.
class ZipEntryReader {
 public:
  static constexpr size_t kBufferSize = 262144;

  // What the central directory records of the entry.
  struct Expected {
    uint64_t size = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
  };
  // Reads exactly `size` bytes at `offset` of the archive file.
  using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t size)>;
  // Takes the data in order, up to kBufferSize bytes at a time; false stops
  // the reading.
  using Sink = std::function<bool(const char* data, size_t size)>;

  ZipEntryReader();

  // Reads the current entry of the open minizip archive `zip`, whose file
  // `read` reads, handing its data to `sink`. True once all of it was taken
  // and it has exactly the recorded length and CRC. False with the reason
  // in `why`, or with `why` empty when the sink stopped it.
  [[nodiscard]] bool read(void* zip, const Expected& expected, const ReadAt& read, const Sink& sink,
                          std::string& why);

 private:
  bool pump(int method, uint64_t dataAt, const Expected& expected, const ReadAt& read,
            const Sink& sink, std::string& why);

  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
};

}  // namespace oravo::PackageDownloadManager
