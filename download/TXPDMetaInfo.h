#pragma once

#include <cstdint>
#include <map>
#include <string>

// The values that identify a download in its resume meta file, so that a
// resumed download can tell whether the file on the server and the request
// are still the ones the part file was made from.
struct TXPDMetaInfo {
  uint64_t fileSize = 0;         // "FILE_SIZE": the remote size
  uint64_t segmentSize = 0;      // "SEGMENT_SIZE"
  std::string etag;              // "ETAG": the response's "ETag" header
  std::string serverPath;        // "SERVER_PATH": the URL
  uint64_t startAddress = 0;     // "DOWNLOAD_START_ADDRESS"
  uint64_t bytesToDownload = 0;  // "NO_Of_BYTES_TO_DOWNLOAD"

  // The headers block's entries.
  std::map<std::string, std::string> headers() const;
  // The segment count n that places the headers block.
  uint64_t slotCount() const;
  // Whether headers read back from a meta file describe this download: the
  // same ETag and URL (byte for byte), then the same remote size, segment
  // size, byte count and start address, each written as its plain decimal
  // text. A missing entry reads as empty; the first difference is logged
  // and answers false.
  bool matches(const std::map<std::string, std::string>& stored) const;
};
