#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packages/ExtractionFolder.h"
#include "packages/UnzipTypes.h"
#include "packages/ZipCentralDirectory.h"
#include "packages/ZipEntryReader.h"
#include "packages/ZipFileStream.h"

namespace oravo::PackageDownloadManager {

// Unpacks ZIP archives with minizip: a whole archive into a folder, or one
// entry at a time. Restores modes (permission bits only; as root, never
// group or other write), makes symbolic links after every file, turns the
// AppleDouble files under "__MACOSX/" into extended attributes
// ("user.<name>") of the entries they belong to, and reports each step to a
// callback that may skip an entry or stop.
//
// Unpacking is safe against hostile archives and planted links: an entry
// whose name is absolute or holds "..", a link whose target is absolute,
// too long or leads outside the destination, and anything on the way that
// is a link where a folder belongs are refused, and a refused entry fails
// the extraction; everything is made below the destination through
// descriptors (ExtractionFolder), never through a link. An entry whose data
// fails its CRC or length never gets its name.
//
// One archive is open at a time. Not thread-safe.
class UnzipHandler {
 public:
  // `mode` value that makes each entry keep its own mode.
  static constexpr unsigned long kEntryModes = ~0UL;
  static constexpr size_t kLargeBufferSize = 262144;
  static constexpr size_t kSmallBufferSize = 65536;

  // Opens `zipPath` when it is not null.
  explicit UnzipHandler(const char* zipPath);
  virtual ~UnzipHandler();
  UnzipHandler(const UnzipHandler&) = delete;
  UnzipHandler& operator=(const UnzipHandler&) = delete;

  // Closes what is open and opens the archive; its path less its extension
  // becomes the destination of extractions that name none.
  [[nodiscard]] bool openZip(const char* path);
  [[nodiscard]] bool openZip2(const char* path);
  // Closes the current entry and the archive; true when an archive closed.
  bool closeZip();

  // A null `fn` keeps the callback; the context is always replaced.
  void setCallback(ZLibCallback fn, void* context);
  // Reads of the archive wait for their bytes through `wait`, for an archive
  // that is still being written; an entry whose wait is given up fails.
  void setWaitForBytes(ZipFileStream::WaitForBytes wait) {
    stream_.setWaitForBytes(std::move(wait));
  }

  // Makes the folder and its missing parents (as ExtractionFolder); true
  // when it is a folder afterwards, false at once when something else
  // stands there. A path with a ".." component is refused. Each level's
  // creation is tried 20 times, 100 ms apart.
  [[nodiscard]] bool createFolder(const char* path);
  // createFolder for the folder that holds `path`; false without a "/".
  [[nodiscard]] bool createFilePath(const char* path);
  // Sets the permission bits (mode & 0777, as root less group and other
  // write) of the file or folder at `path` (not of a link); false for no
  // mode (0 or all bits set).
  [[nodiscard]] bool setAttribute(const char* path, unsigned long mode);

  // Unpacks every entry of `zipPath` into `destination` (null: the archive's
  // path less its extension), then makes the links. `junkPaths` drops the
  // entries' folders; `mode` is given to every file, kEntryModes keeping
  // each entry's own. The first failure ends it with false; what was made
  // by then stays. The archive is closed afterwards.
  [[nodiscard]] bool unzip(const char* zipPath, const char* destination, bool junkPaths,
                           unsigned long mode);
  // As unzip, for the open archive.
  [[nodiscard]] bool unzipTo(const char* destination, bool junkPaths, unsigned long mode);
  // Unpacks the current entry (a link is only recorded, for handleSymlinks);
  // `largeBuffer` reads 256 KiB at a time instead of 64 KiB.
  [[nodiscard]] bool unzipFile(const char* destination, bool junkPaths, unsigned long mode,
                               bool largeBuffer);
  // Makes the recorded links, in order of their paths, and keeps the
  // records; false when one could not be made or leads outside.
  [[nodiscard]] bool handleSymlinks();
  // Takes over the links `other` recorded, for handleSymlinks here; a path
  // recorded here already keeps its record.
  void adoptLinks(UnzipHandler& other);

  // The first or next entry; with an extension, the first or next whose name
  // ends with "." and it, compared without regard to ASCII case. False at
  // the end of the archive.
  [[nodiscard]] bool gotoFirstFile(const char* extension);
  [[nodiscard]] bool gotoNextFile(const char* extension);
  // The current entry's record; false also when it puts the entry's local
  // header at or past the central directory.
  [[nodiscard]] bool getFileInfo(UZ_FileInfo& info);
  // minizip's position of an entry: its record's place in the central
  // directory and its number.
  [[nodiscard]] bool gotoFile(unsigned long positionInCentralDirectory, unsigned long entryNumber);
  [[nodiscard]] bool getFileOffset(unsigned long& positionInCentralDirectory,
                                   unsigned long& entryNumber);
  // Where the central directory starts in the file; 0 without an archive.
  unsigned long getcentralOffset();

 private:
  struct Entry;
  struct LinkRecord {
    std::string target;
    std::string entryName;
    unsigned long mode = 0;
    std::string destination;
    std::vector<std::string> parts;
  };

  // Reads the current entry's record; its local header's offset too when
  // asked (a read of its own), which must lie before the central directory.
  bool readInfo(UZ_FileInfo& info, bool withLocalHeader);
  bool moveTo(bool first, const char* extension);
  const std::optional<ZipCentralDirectory::Location>& location();
  ZipCentralDirectory::ReadAt reader() const;
  ZLibCallbackAction report(uint32_t action, uint64_t byteCount, const std::string& name,
                            const std::string& path, bool isFolder);

  // What the current entry is and where it goes; false (logged) when it is
  // refused.
  bool describe(const UZ_FileInfo& info, const std::string& destination, bool junkPaths,
                Entry& entry) const;
  bool refuse(const Entry& entry, const char* why) const;
  bool wayFailed(const Entry& entry) const;
  bool recordLink(const Entry& entry, const std::string& destination);
  bool writeFile(const Entry& entry, size_t chunk);
  bool unpackAppleDouble(const Entry& entry, size_t chunk);
  // Reads the current entry's data into `sink`; true once all of it passed
  // its length and CRC checks. An encrypted entry fails: entries are read
  // without a password.
  bool pumpEntry(const Entry& entry, const ZipEntryReader::Sink& sink);
  // pumpEntry into `fd`, reporting what was written in chunks of at most
  // `chunk` bytes.
  bool copyEntry(int fd, const Entry& entry, size_t chunk);
  // Makes the recorded links, reporting each when `reporting` (an answer
  // ZLIB_CB_STOP makes no more), then removes those that lead outside.
  bool makeLinks(bool reporting);

  void* zip_ = nullptr;  // minizip's unzFile; null when none is open
  ZipFileStream stream_;
  std::optional<ZipCentralDirectory::Location> location_;  // read on first use
  ZLibCBData callbackData_;
  ZLibCallback callback_;
  std::string baseName_;
  ZipEntryReader reader_;  // with the 256 KiB read buffers
  ExtractionFolder folder_;
  // Path of each link to make, the first record of a path winning.
  std::map<std::string, LinkRecord> links_;
};

}  // namespace oravo::PackageDownloadManager
