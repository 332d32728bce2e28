#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Tar archives of a folder's files, as a disk image's data fork holds them:
// written as POSIX ustar (readable with `tar`), read in any tar form
// libarchive reads (ustar, pax, GNU). An archive holds folders, regular files
// and symbolic links that resolve inside the folder; modes keep their
// permission bits (0777) only, and root extracts them without group and
// other write. Every call answers false with a sentence in
// `error` on failure and never throws.
class TarArchive {
 public:
  static constexpr size_t kBlockSize = 512;

  // Takes the archive's bytes in order; false (errno set) when it cannot.
  using Sink = std::function<bool(const void* data, size_t size)>;

  // One item of the source folder, as the archive holds it.
  struct SourceEntry {
    std::string relative;
    mode_t type = 0;  // S_IFREG, S_IFLNK or S_IFDIR
    uint32_t mode = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    std::string linkTarget;
  };

  // Lists the items below `sourceFolder`, every folder before its content.
  // Fails on items an archive cannot hold: other file types, links that
  // leave the folder.
  [[nodiscard]] bool Collect(const std::string& sourceFolder, std::string& error);

  // Puts the collected items and the end marker into `sink`, reading the
  // files' bytes now. Fails on a name too long for ustar or a file too large
  // for it. `imagePath` names the image being written in failures.
  [[nodiscard]] bool Write(const Sink& sink, const std::string& imagePath,
                           std::string& error) const;

  // Recreates the archive at bytes [begin, end) of `archiveFd` (read there
  // with pread, never past `end`) below the folder open as `rootFd` (at
  // `rootPath`). Nothing is ever written through a link: folders on the way
  // are opened below `rootFd` without following links, and leaves are
  // created exclusively; owners, extended attributes and access lists in the
  // archive are not applied. Hostile entries (absolute names, "..", writes
  // through links, links leaving the folder, other file types, sizes past
  // the end, damaged headers, no end marker) fail the call; what was made by
  // then stays, for the caller to remove.
  [[nodiscard]] static bool Extract(int archiveFd, uint64_t begin, uint64_t end, int rootFd,
                                    const std::string& rootPath, std::string& error);

 private:
  std::string root_;
  std::vector<SourceEntry> entries_;
};

}  // namespace platform
