#pragma once

#include <cstdint>
#include <string>

// The download engine's file-system helpers, its room rule and its number
// helpers. Paths are text; every helper reaches its file through the
// folder's descriptor and never follows a link that anyone but root or this
// process's user could have planted (KIVOUtils::FolderWalk), since the
// engine also runs as root. A failure's `code` is the errno unless stated.
class DLEFileUtils {
 public:
  // Creates the file empty (mode 0644 less the umask), emptying an existing
  // one; a link or anything but a regular file at `path` is refused.
  [[nodiscard]] static bool createLocalFile(const std::string& path, int64_t& code);
  // Sets the file's length to `size`, extending it with zero bytes or
  // cutting it. On failure `code` is the room rule's (10020 or 10030) for
  // `size` bytes and the file is deleted.
  [[nodiscard]] static bool truncateFile(const std::string& path, int64_t& code, uint64_t size);
  // True also when nothing is at `path`. An empty path sets `code` -80.
  [[nodiscard]] static bool deleteFile(const std::string& path, int64_t& code);
  // Moves `source` to `destination`; an existing destination is never
  // replaced (EEXIST).
  [[nodiscard]] static bool renameFile(const std::string& destination, const std::string& source,
                                       int64_t& code);
  static bool fileExistsAtPath(const std::string& path);  // anything but a folder
  static bool directoryExists(const std::string& path);
  // Makes the folder with every missing parent (mode 0755).
  [[nodiscard]] static bool createDirectory(const std::string& path, int64_t& code);
  // Removes a file, or a folder with all it holds.
  [[nodiscard]] static bool removeItem(const std::string& path, int64_t& code);
  // Replaces the file with `text` in one step: a temporary file beside it,
  // flushed to disk, renamed over it. False for an empty path.
  [[nodiscard]] static bool writeDataToFile(const std::string& path, const std::string& text);

  // The user's disk quota on the volume of `path`: 0 when none applies
  // (superuser, quotas off or unsupported, no limit set), 1 with the bytes
  // still allowed in `available`, -1 when the query failed.
  static int util_GetQuotaSize(const std::string& path, uint64_t& available);
  // Whether the volume of `path` and the user's quota have room for
  // `required` bytes. A failed quota query answers false.
  static bool isDiskSpaceAvailable(const std::string& path, uint64_t required);
  // The file layer's code for an operation on `path` that failed with the
  // errno `error` and needed `bytes`: 10020 when the volume or the quota is
  // out of room (the system said so, or the room rule finds it), else 10030.
  static int64_t failureCode(int error, const std::string& path, uint64_t bytes);
  // The bytes a quota leaves: the soft limit when set, else the hard limit;
  // false when neither is set.
  static bool quotaAvailable(uint64_t softLimit, uint64_t hardLimit, uint64_t current,
                             uint64_t& available);
  // The room rule's answer for a quota result, the bytes the quota leaves,
  // the volume's free bytes and the bytes needed.
  static bool roomFor(int quotaResult, uint64_t quotaAvailable, uint64_t freeBytes,
                      uint64_t required);

  // The leading decimal number after optional white space; 0 when there is
  // none or it does not fit in 64 bits.
  static uint64_t leadingNumber(const std::string& text);
  // The number when `text` is made only of the digits 0 to 9 and fits in
  // 64 bits; else 0 (also for an empty text).
  static uint64_t digitsNumber(const std::string& text);
  static std::string numberText(uint64_t value);

  DLEFileUtils() = delete;
};
