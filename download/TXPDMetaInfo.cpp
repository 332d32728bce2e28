/*
 * Builds and checks the six identifying entries of a download's meta file. headers turns the
 * struct into a name-to-text map for the headers block, with numbers as decimal text. matches
 * compares entries read back from disk against this struct, text to text, so no stored value is
 * ever parsed as a number.
 */
#include "download/TXPDMetaInfo.h"

#include "download/DLEFileUtils.h"
#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

constexpr char kFileSize[] = "FILE_SIZE";
constexpr char kSegmentSize[] = "SEGMENT_SIZE";
constexpr char kEtag[] = "ETAG";
constexpr char kServerPath[] = "SERVER_PATH";
constexpr char kStartAddress[] = "DOWNLOAD_START_ADDRESS";
constexpr char kBytesToDownload[] = "NO_Of_BYTES_TO_DOWNLOAD";

// A missing name yields the empty string, which differs from any number's text.
std::string Entry(const std::map<std::string, std::string>& stored, const char* name) {
  const auto found = stored.find(name);
  return found == stored.end() ? "" : found->second;
}

// A number entry matches only as the decimal text this engine writes: a
// damaged or empty entry never passes for 0.
bool SameNumber(const std::map<std::string, std::string>& stored, const char* name,
                uint64_t value) {
  // Example: a stored "0" matches a start address of 0, but a missing or "00" entry does not.
  return Entry(stored, name) == DLEFileUtils::numberText(value);
}

}  // namespace

std::map<std::string, std::string> TXPDMetaInfo::headers() const {
  // std::map sorts by name, which gives the ascending order the block is written in.
  return {{kFileSize, DLEFileUtils::numberText(fileSize)},
          {kSegmentSize, DLEFileUtils::numberText(segmentSize)},
          {kEtag, etag},
          {kServerPath, serverPath},
          {kStartAddress, DLEFileUtils::numberText(startAddress)},
          {kBytesToDownload, DLEFileUtils::numberText(bytesToDownload)}};
}

uint64_t TXPDMetaInfo::slotCount() const {
  // Integer division: 5242880 bytes in 2097152-byte segments gives 2, and 900 bytes in 65536-byte
  // segments gives 0. A zero segment size gives 0 instead of dividing by zero.
  return segmentSize == 0 ? 0 : bytesToDownload / segmentSize;
}

bool TXPDMetaInfo::matches(const std::map<std::string, std::string>& stored) const {
  kivo::Logger& log = GDELogger::get();
  // The text entries are compared first, exactly as stored, so an ETag that lost its quotes no
  // longer matches.
  if (Entry(stored, kEtag) != etag || Entry(stored, kServerPath) != serverPath) {
    log.trace("%s",
              "Either ETAG value or server URL is changed from the last download. Hence download "
              "will resume from start again");
    return false;
  }
  if (!SameNumber(stored, kFileSize, fileSize)) {
    log.trace("%s", "File size has changed. Restarting the download");
    return false;
  }
  if (!SameNumber(stored, kSegmentSize, segmentSize)) {
    log.trace("%s", "segment size has changed. Restarting the download");
    return false;
  }
  if (!SameNumber(stored, kBytesToDownload, bytesToDownload)) {
    log.trace("%s", "NoOfBytesToDownload has changed. Restarting the download");
    return false;
  }
  if (!SameNumber(stored, kStartAddress, startAddress)) {
    log.trace("%s", "start address of downloading has changed now. Restarting the download");
    return false;
  }
  return true;
}
