#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "download/DleErrorEvent.h"
#include "download/FileHandler.h"

// The resume meta file of one download ("<part file>.txpd"), all numbers as
// ASCII decimal text:
//   offset 0, 18 bytes     "Oravo_Download_001" (written with a line feed)
//   18 + 21 * i, 21 bytes  the bytes of segment i already in the part file,
//                          "%20llu\n" (right-aligned, padded with spaces)
//   18 + 21 * (n + 1)      "<headers>", then "@START@" name "{|}" value
//                          "@END@" per entry in ascending name order, then
//                          "</headers>" (no terminator); n = the bytes to
//                          download / the segment size
// Slot i of a never-written slot holds zero bytes (slot 0: the magic's line
// feed) and reads as 0. Names and values are written unescaped: one holding
// "{|}", "@START@", "@END@" or "</headers>" is not read back as written.
// Every failure leaves kind 1 (file system) and a code in the last error.
class TXPDFileManager {
 public:
  static constexpr char kMagic[] = "Oravo_Download_001";
  static constexpr uint64_t kMagicLength = 18;
  static constexpr uint64_t kSlotLength = 21;

  // Opens the existing meta file; true at once when already open.
  [[nodiscard]] bool open(const std::string& path);
  // Replaces the file at the stored path by an empty one and opens it.
  [[nodiscard]] bool recreate();
  [[nodiscard]] bool writeVersionHeader();
  // Whether the file starts with the magic.
  [[nodiscard]] bool checkVersionHeader();
  [[nodiscard]] bool writeSegmentSlot(uint64_t index, uint64_t count);
  // True whenever the file is open, with `count` 0 for a slot that was never
  // written, lies past the end of the file, cannot be read or does not hold
  // a well-formed count ("%20llu\n" of a 64-bit number).
  [[nodiscard]] bool readSegmentSlot(uint64_t index, uint64_t& count);
  [[nodiscard]] bool writeTXPDMetaInfoString(const std::map<std::string, std::string>& headers,
                                             uint64_t n);
  // False when the block is malformed (no "<headers>" and "</headers>" in
  // that order).
  [[nodiscard]] bool readHeaders(std::map<std::string, std::string>& headers);
  // Closes the file; the manager is no longer open afterwards in any case.
  bool close();
  // Closes and deletes the file (a missing file counts as deleted).
  [[nodiscard]] bool deleteMetaFile();

  bool isOpen() const { return initialised_; }
  const DleErrorEvent& getLastError() const { return lastError_; }

  // The slot text of `count` (21 bytes).
  static std::string slotText(uint64_t count);
  // The count a slot's bytes hold: `length` bytes read at the slot's offset
  // (fewer at the end of the file). 0 unless they are exactly the 21 bytes
  // of a written slot: spaces, then 1 to 20 digits of a 64-bit number, then
  // a line feed.
  static uint64_t parseSlot(const char* bytes, uint64_t length);
  // The headers block for `headers`.
  static std::string headersBlock(const std::map<std::string, std::string>& headers);
  // Reads the headers block out of the whole file's bytes.
  static bool parseHeaders(const std::string& file, std::map<std::string, std::string>& headers);
  // Where slot `index` starts; false when it lies beyond a file's reach.
  static bool slotOffset(uint64_t index, uint64_t& offset);

 private:
  void copyFileError();
  void setError(int64_t code, const std::string& message);

  bool initialised_ = false;
  FileHandler file_;
  std::string path_;
  DleErrorEvent lastError_;
};
