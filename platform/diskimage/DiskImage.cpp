/*
 * Builds and reads images in the UDIF shape. Write collects a folder into a TarArchive and streams
 * it through DataForkSink into a temporary file, so the fork's length and CRC32 are known before
 * the property list and the 512-byte koly trailer are appended; the file is then renamed into
 * place. Every reader goes through OpenImage, which refuses non-regular files and checks the
 * trailer's signature, size and bounds before any offset is used. Extract can check the CRC first,
 * unpacks into a hidden temporary folder beside the destination and renames it only on success.
 * RemoveVolume deletes such folders, including after Extract fails.
 */
#include "platform/diskimage/DiskImage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/diskimage/DescriptorIO.h"
#include "platform/diskimage/TarArchive.h"
#include "platform/posix/RegularFile.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using fileio::ErrnoFailure;
using fileio::ReadAt;
using fileio::WriteAll;

// Tar works in 512-byte blocks: Extract requires the data fork's length to be a multiple of this,
// and the trailer's sector count is that length divided by it.
constexpr size_t kBlock = TarArchive::kBlockSize;
// Size of the buffer VerifyChecksum reads through, so memory stays bounded whatever the fork's
// length.
constexpr size_t kCopyChunk = 64 * 1024;
constexpr uint32_t kKolyVersion = 4;
// Checksum type written to, and accepted from, dataChecksumType; VerifyChecksum takes 0 as no
// checksum and refuses every other value.
constexpr uint32_t kChecksumCrc32 = 2;

// The UDIF trailer; every number is big-endian.
struct KolyRecord {
  char signature[4];  // "koly"
  uint8_t version[4];
  uint8_t headerSize[4];
  uint8_t flags[4];
  uint8_t runningDataForkOffset[8];
  uint8_t dataForkOffset[8];
  uint8_t dataForkLength[8];
  uint8_t resourceForkOffset[8];
  uint8_t resourceForkLength[8];
  uint8_t segmentNumber[4];
  uint8_t segmentCount[4];
  uint8_t segmentId[16];
  uint8_t dataChecksumType[4];
  uint8_t dataChecksumBits[4];
  uint8_t dataChecksum[128];
  uint8_t plistOffset[8];
  uint8_t plistLength[8];
  uint8_t reserved1[120];
  uint8_t masterChecksumType[4];
  uint8_t masterChecksumBits[4];
  uint8_t masterChecksum[128];
  uint8_t imageVariant[4];
  uint8_t sectorCount[8];
  uint8_t reserved2[12];
};
// Every field is a byte array, so the struct has no padding and is exactly the on-disk trailer,
// read and written as raw bytes; these asserts pin the offsets that ReadTrailerFd and the tests
// rely on.
static_assert(sizeof(KolyRecord) == 512, "the trailer is 512 bytes");
static_assert(offsetof(KolyRecord, dataForkOffset) == 24, "data fork offset at byte 24");
static_assert(offsetof(KolyRecord, plistOffset) == 216, "list offset at byte 216");
static_assert(offsetof(KolyRecord, plistLength) == 224, "list length at byte 224");

// Writes the low `width` bytes of value, most significant first; for example, width 4 and value
// 512 give 00 00 02 00.
void StoreBigEndian(uint8_t* field, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) field[width - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

// Undoes StoreBigEndian by folding bytes left to right, so 00 00 08 00 yields 2048.
uint64_t LoadBigEndian(const uint8_t* field, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | field[i];
  return value;
}

// A lone "/" is kept; "a/b//" becomes "a/b", so later parent_path and filename calls see the
// folder's own name and not an empty last part.
std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool ReadTrailerFd(int fd, const std::string& imagePath, DiskImage::Trailer& trailer,
                   std::string& error) {
  struct stat info;
  // fstat works on the descriptor already open, so the file checked is the same file that is read.
  if (fstat(fd, &info) != 0) {
    error = ErrnoFailure("read image", imagePath);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "Failed to read image " + imagePath + ": not a regular file";
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  KolyRecord koly;
  // The size test comes first so fileSize minus 512 cannot wrap; a 511-byte file fails here.
  if (fileSize < sizeof koly || !ReadAt(fd, fileSize - sizeof koly, &koly, sizeof koly)) {
    error = "Failed to read image " + imagePath + ": the file is too short for a trailer";
    return false;
  }
  // A header size other than 512 is refused as well, because every offset below assumes this exact
  // layout.
  if (std::memcmp(koly.signature, "koly", 4) != 0 ||
      LoadBigEndian(koly.headerSize, sizeof koly.headerSize) != sizeof koly) {
    error = "Failed to read image " + imagePath + ": no valid trailer at its end";
    return false;
  }
  DiskImage::Trailer read;
  read.dataForkOffset = LoadBigEndian(koly.dataForkOffset, 8);
  read.dataForkLength = LoadBigEndian(koly.dataForkLength, 8);
  read.plistOffset = LoadBigEndian(koly.plistOffset, 8);
  read.plistLength = LoadBigEndian(koly.plistLength, 8);
  read.dataChecksumType = static_cast<uint32_t>(LoadBigEndian(koly.dataChecksumType, 4));
  // Only the first four bytes of the 128-byte checksum field are read, the 32 bits MakeTrailer
  // stores there.
  read.dataChecksum = static_cast<uint32_t>(LoadBigEndian(koly.dataChecksum, 4));
  // The data fork and the list must both end before the trailer. Each offset is bounded first,
  // then each length is compared with limit minus that offset, so offset plus length is never
  // computed and cannot overflow. A length of ~0 therefore fails here instead of wrapping.
  const uint64_t limit = fileSize - sizeof koly;
  if (read.dataForkOffset > limit || read.dataForkLength > limit - read.dataForkOffset ||
      read.plistOffset > limit || read.plistLength > limit - read.plistOffset) {
    error = "Failed to read image " + imagePath + ": the trailer points outside the file";
    return false;
  }
  // The output is assigned only after every check passes, so callers never see a partly filled
  // trailer.
  trailer = read;
  return true;
}

// Opens the image and reads its trailer: the descriptor, or none with `error` set.
ScopedFd OpenImage(const std::string& imagePath, DiskImage::Trailer& trailer, std::string& error) {
  // A pipe or device in the image's place is refused without being opened.
  ScopedFd fd = OpenRegularFile(imagePath);
  // EINVAL or EISDIR is reported with the same "not a regular file" sentence ReadTrailerFd uses,
  // so a pipe and a folder fail alike.
  if (!fd.valid()) {
    error = errno == EINVAL || errno == EISDIR
                ? "Failed to read image " + imagePath + ": not a regular file"
                : ErrnoFailure("open image", imagePath);
    return ScopedFd();
  }
  // A bad trailer gives an empty descriptor, which every caller tests with get() < 0.
  if (!ReadTrailerFd(fd.get(), imagePath, trailer, error)) return ScopedFd();
  return fd;
}

// Lays out the data fork at offset 0 with the list directly after it: dataForkOffset stays zero
// from the value-initialisation, and plistOffset equals dataLength. A one-file archive of 4 blocks
// gives length 2048, list offset 2048 and sector count 4.
KolyRecord MakeTrailer(uint64_t dataLength, uint32_t dataCrc, uint64_t plistLength) {
  // The braces zero every field, including the reserved ones and every offset not set below.
  KolyRecord koly{};
  std::memcpy(koly.signature, "koly", 4);
  StoreBigEndian(koly.version, 4, kKolyVersion);
  StoreBigEndian(koly.headerSize, 4, sizeof koly);
  StoreBigEndian(koly.flags, 4, 1);  // flattened
  StoreBigEndian(koly.dataForkLength, 8, dataLength);
  StoreBigEndian(koly.segmentNumber, 4, 1);
  StoreBigEndian(koly.segmentCount, 4, 1);
  StoreBigEndian(koly.dataChecksumType, 4, kChecksumCrc32);
  StoreBigEndian(koly.dataChecksumBits, 4, 32);
  StoreBigEndian(koly.dataChecksum, 4, dataCrc);
  StoreBigEndian(koly.plistOffset, 8, dataLength);
  StoreBigEndian(koly.plistLength, 8, plistLength);
  StoreBigEndian(koly.imageVariant, 4, 1);
  StoreBigEndian(koly.sectorCount, 8, dataLength / kBlock);
  return koly;
}

// Appends the data fork to the image, keeping its length and CRC32.
struct DataForkSink {
  int fd;
  uint64_t length = 0;
  // Starts from zlib's initial CRC; length and crc grow only after a write has succeeded.
  uLong crc = crc32(0L, Z_NULL, 0);

  bool Put(const void* data, size_t size) {
    if (!WriteAll(fd, data, size)) return false;
    // The CRC is updated after the write succeeds, so it covers exactly the bytes on disk.
    crc = crc32_z(crc, static_cast<const Bytef*>(data), size);
    length += size;
    return true;
  }
};

bool WriteImageFd(int fd, const TarArchive& archive, const std::string& plist,
                  const std::string& imagePath, std::string& error) {
  DataForkSink sink{fd};
  const auto put = [&sink](const void* data, size_t size) { return sink.Put(data, size); };
  // The archive streams through the sink, so the fork is never held whole in memory. The trailer
  // can only be built afterwards, once its length and CRC are known; writing data, then list, then
  // trailer matches the offsets MakeTrailer records.
  if (!archive.Write(put, imagePath, error)) return false;
  const KolyRecord trailer =
      MakeTrailer(sink.length, static_cast<uint32_t>(sink.crc), plist.size());
  if (!WriteAll(fd, plist.data(), plist.size()) || !WriteAll(fd, &trailer, sizeof trailer) ||
      fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
    error = ErrnoFailure("write image", imagePath);
    return false;
  }
  return true;
}

bool VerifyChecksum(int fd, const std::string& imagePath, const DiskImage::Trailer& trailer,
                    std::string& error) {
  // Type 0 means no checksum was recorded, so the image is accepted without reading the fork.
  if (trailer.dataChecksumType == 0) return true;
  if (trailer.dataChecksumType != kChecksumCrc32) {
    error = "Failed to verify image " + imagePath + ": unknown checksum type";
    return false;
  }
  std::vector<char> buffer(kCopyChunk);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (uint64_t done = 0; done < trailer.dataForkLength;) {
    // Reads at most kCopyChunk bytes at a time; a 150 KiB fork is read as 64, 64 and 22 KiB.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kCopyChunk, trailer.dataForkLength - done));
    if (!ReadAt(fd, trailer.dataForkOffset + done, buffer.data(), want)) {
      error = ErrnoFailure("read image", imagePath);
      return false;
    }
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), want);
    done += want;
  }
  // Only the low 32 bits of zlib's uLong are compared, matching the 32 bits stored in the trailer.
  if (static_cast<uint32_t>(crc) != trailer.dataChecksum) {
    error = "Failed to verify image " + imagePath + ": the data checksum does not match";
    return false;
  }
  return true;
}

// The destination may be absent or an empty folder (a mount point made ready).
bool DestinationIsFree(const std::string& destination, std::string& error) {
  struct stat info;
  // lstat makes a symbolic link in the destination's place count as occupied, not as the folder it
  // points to.
  if (lstat(destination.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    error = ErrnoFailure("extract to", destination);
    return false;
  }
  std::error_code ec;
  // An error from is_empty, such as an unreadable folder, counts as occupied.
  if (S_ISDIR(info.st_mode) && fs::is_empty(destination, ec) && !ec) return true;
  error = "Failed to extract to " + destination + ": it exists and is not an empty folder";
  return false;
}

}  // namespace

bool DiskImage::Write(const std::string& sourceFolder, const std::string& plist,
                      const std::string& imagePath, std::string& error) {
  TarArchive archive;
  // The archive is collected before any file exists, so an entry the volume cannot hold fails with
  // no temporary left behind.
  if (!archive.Collect(TrimTrailingSlashes(sourceFolder), error)) return false;
  // mkostemp replaces the six Xs in place, so temp must be a writable buffer and afterwards holds
  // the real name.
  std::string temp = imagePath + ".XXXXXX";
  bool written = false;
  {
    // The scope closes the file before it is renamed or unlinked.
    ScopedFd file(mkostemp(temp.data(), O_CLOEXEC));
    if (file.get() < 0) {
      error = ErrnoFailure("create image", imagePath);
      return false;
    }
    written = WriteImageFd(file.get(), archive, plist, imagePath, error);
  }
  // rename replaces any existing image at once on the same file system, so readers see either the
  // old image or the complete new one.
  if (written && rename(temp.c_str(), imagePath.c_str()) != 0) {
    error = ErrnoFailure("rename image to", imagePath);
    written = false;
  }
  // Any failure, in writing or in renaming, removes the temporary, so only a complete image ever
  // appears under either name.
  if (!written) unlink(temp.c_str());
  return written;
}

bool DiskImage::ReadTrailer(const std::string& imagePath, Trailer& trailer, std::string& error) {
  // Success is whether OpenImage returned a descriptor; trailer is filled only in that case.
  const ScopedFd file(OpenImage(imagePath, trailer, error));
  return file.get() >= 0;
}

bool DiskImage::ReadPropertyList(const std::string& imagePath, std::string& plist,
                                 std::string& error) {
  Trailer trailer;
  const ScopedFd file(OpenImage(imagePath, trailer, error));
  if (file.get() < 0) return false;
  // Bounds the allocation below, since a trailer that passed the file-size checks could still name
  // a list as large as the file.
  if (trailer.plistLength > kMaxPlistLength) {
    error = "Failed to read image " + imagePath + ": its property list is too large";
    return false;
  }
  // An empty list gives an empty string, and the zero-byte ReadAt succeeds at once, so plist is
  // overwritten with "".
  std::string text(static_cast<size_t>(trailer.plistLength), '\0');
  if (!ReadAt(file.get(), trailer.plistOffset, text.data(), text.size())) {
    error = ErrnoFailure("read image", imagePath);
    return false;
  }
  plist = std::move(text);
  return true;
}

bool DiskImage::Extract(const std::string& imagePath, const std::string& destination,
                        bool verifyChecksum, std::string& error) {
  Trailer trailer;
  const ScopedFd image(OpenImage(imagePath, trailer, error));
  if (image.get() < 0) return false;
  // A tar stream is whole 512-byte blocks; a fork length of 700 is refused before anything is
  // created.
  if (trailer.dataForkLength % kBlock != 0) {
    error = "Failed to read image " + imagePath + ": its data fork is not an archive";
    return false;
  }
  // The checksum is checked before the destination is touched, so a damaged image fails with
  // nothing created.
  if (verifyChecksum && !VerifyChecksum(image.get(), imagePath, trailer, error)) return false;
  const std::string target = TrimTrailingSlashes(destination);
  if (!DestinationIsFree(target, error)) return false;
  const fs::path targetPath(target);
  // A bare name has no parent path; the current folder is used so the temporary still sits beside
  // the destination.
  const std::string parent = targetPath.has_parent_path() ? targetPath.parent_path().string() : ".";
  // The temporary is dot-prefixed and in the same parent, so the final rename stays on one file
  // system; for example, /m/volume is extracted into /m/.volume.extract-XXXXXX.
  std::string temp = parent + "/." + targetPath.filename().string() + ".extract-XXXXXX";
  if (mkdtemp(temp.data()) == nullptr) {
    error = ErrnoFailure("make a folder beside", target);
    return false;
  }
  bool extracted = false;
  {
    ScopedFd root(open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW and O_DIRECTORY make the open fail if temp is a link or not a folder. The archive
    // is given the fork's start and end offsets, so entries whose sizes run past the fork can be
    // refused.
    if (root.get() < 0)
      error = ErrnoFailure("open", temp);
    else
      extracted = TarArchive::Extract(image.get(), trailer.dataForkOffset,
                                      trailer.dataForkOffset + trailer.dataForkLength, root.get(),
                                      temp, error);
  }
  // rename onto an empty folder replaces it; a non-empty destination was already refused by
  // DestinationIsFree.
  if (extracted && rename(temp.c_str(), target.c_str()) != 0) {
    error = ErrnoFailure("move the volume to", target);
    extracted = false;
  }
  std::string ignored;
  // Cleanup errors go to a throwaway string, so the error reported is the one from the step that
  // failed.
  if (!extracted) (void)RemoveVolume(temp, ignored);
  return extracted;
}

bool DiskImage::RemoveVolume(const std::string& folder, std::string& error) {
  struct stat info;
  // lstat means a link to a folder is refused, not followed.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "Failed to remove " + folder + ": it is not a folder";
    return false;
  }
  // Folders an image made read-only would block the removal of their content.
  chmod(folder.c_str(), 0700);
  std::error_code ec;
  // Each folder below is made 0700 first, because remove_all must list and unlink inside each one;
  // links are skipped so nothing outside the folder changes mode.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
  }
  // remove_all deletes links themselves, not their targets.
  fs::remove_all(folder, ec);
  if (ec) {
    error = "Failed to remove " + folder + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace platform
