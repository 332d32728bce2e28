/*
 * Manages a download's meta file. It holds a magic word at offset 0, then one fixed-width text
 * slot per segment with the count of bytes written for it, then a headers block past the slots.
 * Every read and write needs a successful open first. Errors from the file object or from path
 * operations are kept in lastError_. recreate closes, deletes, recreates and reopens the file, and
 * deleteMetaFile closes and deletes it. All offsets come from slotOffset, so headers written for n
 * sit past slot n and never overlap slots 0 to n.
 */
#include "download/TXPDFileManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "download/DLEFileUtils.h"
#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

constexpr char kHeadersStart[] = "<headers>";
constexpr char kHeadersEnd[] = "</headers>";
constexpr char kEntryStart[] = "@START@";
constexpr char kEntryEnd[] = "@END@";
constexpr char kSeparator[] = "{|}";
constexpr char kDeleteFailed[] = "Failed to delete the file meta file.";
constexpr char kNotOpen[] = "TXPDFileManager: unintialized. Invalid params";
// The widest count a slot holds: 20 digits.
constexpr uint64_t kSlotDigits = 20;

}  // namespace

constexpr char TXPDFileManager::kMagic[];

// Copies the file object's whole error record, so kind, code and message all come from the file
// layer.
void TXPDFileManager::copyFileError() { lastError_ = file_.getLastError(); }

void TXPDFileManager::setError(int64_t code, const std::string& message) {
  lastError_.kind = DLE_KIND_FILE_SYSTEM;
  lastError_.code = code;
  lastError_.message = message;
}

bool TXPDFileManager::open(const std::string& path) {
  // A second open while a file is held returns true without looking at `path`, so path_ keeps the
  // first path.
  if (initialised_) return true;
  if (!file_.open(path)) {
    copyFileError();
    GDELogger::get().trace("%s", "Failed to initialize the txpd file");
    return false;
  }
  initialised_ = true;
  // path_ is set only after a successful open; recreate and deleteMetaFile rely on it later.
  path_ = path;
  return true;
}

bool TXPDFileManager::recreate() {
  // Closed first so the handle is released before the file is deleted.
  close();
  int64_t code = 0;
  if (!path_.empty() && !DLEFileUtils::deleteFile(path_, code)) {
    setError(code, kDeleteFailed);
    return false;
  }
  if (!DLEFileUtils::createLocalFile(path_, code)) {
    lastError_.kind = DLE_KIND_FILE_SYSTEM;
    lastError_.code = code;
    return false;
  }
  return open(path_);
}

bool TXPDFileManager::writeVersionHeader() {
  if (!initialised_) {
    GDELogger::get().trace("%s", "writeTXPDMetaInfoString: unintialized. Invalid params");
    return false;
  }
  const std::string magic = std::string(kMagic) + "\n";
  // Writes the magic plus a newline at offset 0, ahead of slot 0, which begins at kMagicLength.
  if (!file_.writeAt(0, magic.data(), static_cast<uint32_t>(magic.size()))) {
    copyFileError();
    return false;
  }
  return true;
}

bool TXPDFileManager::checkVersionHeader() {
  if (!initialised_) {
    GDELogger::get().trace("%s", kNotOpen);
    return false;
  }
  char bytes[kMagicLength] = {};
  uint32_t got = 0;
  // got can be less than kMagicLength for a short file, and the text is built from only the bytes
  // read.
  if (!file_.readAt(0, bytes, kMagicLength, got)) {
    copyFileError();
    return false;
  }
  // The first whitespace-delimited word of the bytes read.
  const std::string text(bytes, got);
  const size_t start = text.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string::npos) return false;
  // The explicit length of 7 keeps the NUL in the delimiter set, which a plain string literal
  // would cut off, so a zero-filled tail also ends the word.
  const size_t end = text.find_first_of(std::string(" \t\r\n\v\f\0", 7), start);
  const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
  // Also false for a file holding only whitespace, and in that case lastError_ is not set.
  return word == kMagic;
}

bool TXPDFileManager::slotOffset(uint64_t index, uint64_t& offset) {
  // Offsets stay within what a file offset (signed 64-bit) can reach.
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX);
  // Picks the largest index whose whole slot, not only its start, stays at or below INT64_MAX; the
  // test is arranged so no product can overflow before the comparison.
  if (index > (kLimit - kMagicLength) / kSlotLength - 1) return false;
  offset = kMagicLength + kSlotLength * index;
  return true;
}

std::string TXPDFileManager::slotText(uint64_t count) {
  char text[kSlotLength + 1];
  // The count is right-aligned in a 20-character field and followed by a newline; 20 digits hold
  // any uint64_t. Only kSlotLength characters are kept.
  std::snprintf(text, sizeof text, "%20" PRIu64 "\n", count);
  return std::string(text, kSlotLength);
}

bool TXPDFileManager::writeSegmentSlot(uint64_t index, uint64_t count) {
  if (!initialised_) {
    GDELogger::get().trace("%s", kNotOpen);
    return false;
  }
  uint64_t offset = 0;
  if (!slotOffset(index, offset)) {
    // The write is refused before the file is touched.
    setError(10030, "The segment index lies beyond the meta file's reach.");
    return false;
  }
  const std::string text = slotText(count);
  if (!file_.writeAt(offset, text.data(), kSlotLength)) {
    copyFileError();
    return false;
  }
  return true;
}

uint64_t TXPDFileManager::parseSlot(const char* bytes, uint64_t length) {
  // A short read, or a slot not ending in a newline, reads as 0, the same as an unwritten slot.
  if (length != kSlotLength || bytes[kSlotLength - 1] != '\n') return 0;
  uint64_t at = 0;
  while (at < kSlotLength - 1 && bytes[at] == ' ') ++at;
  const uint64_t digits = kSlotLength - 1 - at;
  // An all-space slot leaves no digits and reads as 0.
  if (digits == 0 || digits > kSlotDigits) return 0;
  // A count wider than 64 bits (or with anything but digits) is no count.
  return DLEFileUtils::digitsNumber(std::string(bytes + at, digits));
}

bool TXPDFileManager::readSegmentSlot(uint64_t index, uint64_t& count) {
  count = 0;
  if (!initialised_) {
    GDELogger::get().trace("%s", "txpd file manager is not initialized. Hence invalid parameters");
    return false;
  }
  uint64_t offset = 0;
  // An index beyond slotOffset's reach counts as success with count 0, that is, nothing held.
  if (!slotOffset(index, offset)) return true;
  char bytes[kSlotLength] = {};
  uint32_t got = 0;
  // A failed read also leaves count at 0 and still returns true.
  if (file_.readAt(offset, bytes, kSlotLength, got)) count = parseSlot(bytes, got);
  return true;
}

std::string TXPDFileManager::headersBlock(const std::map<std::string, std::string>& headers) {
  std::string block = kHeadersStart;
  // std::map iterates in key order, so the block lists headers sorted by name; names and values
  // are written unescaped.
  for (const auto& [name, value] : headers)
    block += kEntryStart + name + kSeparator + value + kEntryEnd;
  return block + kHeadersEnd;
}

bool TXPDFileManager::writeTXPDMetaInfoString(const std::map<std::string, std::string>& headers,
                                              uint64_t n) {
  if (!initialised_) {
    GDELogger::get().trace("%s", "writeTXPDMetaInfoString: unintialized.");
    return false;
  }
  uint64_t offset = 0;
  const std::string block = headersBlock(headers);
  // n == UINT64_MAX is refused first because n + 1 would wrap to slot 0. The block's size must fit
  // the write's 32-bit length.
  if (n == UINT64_MAX || !slotOffset(n + 1, offset) || block.size() > UINT32_MAX) {
    setError(10030, "The meta information does not fit in the meta file.");
    return false;
  }
  if (!file_.writeAt(offset, block.data(), static_cast<uint32_t>(block.size()))) {
    copyFileError();
    return false;
  }
  return true;
}

bool TXPDFileManager::parseHeaders(const std::string& file,
                                   std::map<std::string, std::string>& headers) {
  std::string text;
  // Parsing starts at the first '<', past the slot lines, which as written hold only spaces,
  // digits and newlines. It stops at the first NUL.
  if (const size_t first = file.find('<'); first != std::string::npos) {
    const size_t nul = file.find('\0', first);
    text = file.substr(first, nul == std::string::npos ? nul : nul - first);
  }
  const size_t start = text.find(kHeadersStart);
  const size_t end = text.find(kHeadersEnd);
  // end is the first "</headers>", and it must not come before the first "<headers>".
  if (start == std::string::npos || end == std::string::npos || end < start) {
    GDELogger::get().trace("%s", "header xml is malformed.");
    return false;
  }
  const size_t bodyStart = start + std::strlen(kHeadersStart);
  const std::string body = end >= bodyStart ? text.substr(bodyStart, end - bodyStart) : "";
  size_t at = 0;
  while (true) {
    const size_t entryStart = body.find(kEntryStart, at);
    const size_t entryEnd = body.find(kEntryEnd, at);
    if (entryStart == std::string::npos || entryEnd == std::string::npos || entryEnd < entryStart)
      return true;
    const size_t from = entryStart + std::strlen(kEntryStart);
    // In "@START@END@", the end marker shares the start marker's last '@', so entryEnd is one less
    // than from and the entry is skipped.
    if (entryEnd >= from) {
      const std::string entry = body.substr(from, entryEnd - from);
      // An entry without a separator is skipped, and a repeated name keeps its last value. Only
      // the first separator splits, so a value may contain another.
      if (const size_t split = entry.find(kSeparator); split != std::string::npos)
        headers[entry.substr(0, split)] = entry.substr(split + std::strlen(kSeparator));
    }
    at = entryEnd + std::strlen(kEntryEnd);
  }
}

bool TXPDFileManager::readHeaders(std::map<std::string, std::string>& headers) {
  std::string file;
  if (!initialised_) {
    GDELogger::get().trace("%s", kNotOpen);
    return false;
  }
  // Reads the whole file from offset 0, magic and slots included; parseHeaders finds the block
  // itself.
  if (!file_.readToEnd(file, 0)) {
    copyFileError();
    return false;
  }
  return parseHeaders(file, headers);
}

bool TXPDFileManager::close() {
  // A failed close is recorded, yet the manager is still marked closed and true is returned, so a
  // later open can go ahead.
  if (initialised_ && !file_.close()) copyFileError();
  initialised_ = false;
  return true;
}

bool TXPDFileManager::deleteMetaFile() {
  close();
  // With no path ever opened there is nothing to delete, which counts as success.
  if (path_.empty()) return true;
  int64_t code = 0;
  if (!DLEFileUtils::deleteFile(path_, code)) {
    setError(code, kDeleteFailed);
    return false;
  }
  return true;
}
