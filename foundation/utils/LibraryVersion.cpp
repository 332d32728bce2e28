#include "foundation/utils/LibraryVersion.h"

#include <elf.h>
#include <fcntl.h>
#include <json/value.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/utils/PropertyList.h"
#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {

namespace {

constexpr char kTag[] = "FileUtils";
constexpr char kSegmentName[] = "__TEXT";
constexpr char kSectionName[] = "__info_plist";
constexpr uint64_t kNameFieldSize = 16;

constexpr uint32_t kUniversalMagic = 0xCAFEBABE;
constexpr uint32_t kUniversalMagicSwapped = 0xBEBAFECA;
constexpr uint64_t kUniversalHeaderSize = 8;
constexpr uint64_t kUniversalArchSize = 20;
constexpr uint64_t kUniversalArchOffsetAt = 8;

// Where the fields this reader needs sit in one Mach-O word size.
struct MachLayout {
  uint32_t magic;
  uint64_t headerSize;
  uint32_t segmentCommand;
  uint64_t sectionCountAt;  // in the segment command
  uint64_t sectionsAt;      // first section record, in the segment command
  uint64_t sectionRecordSize;
  uint64_t sectionSizeAt;  // in a section record
  bool sectionSizeIs64;
  uint64_t sectionOffsetAt;  // in a section record
};
constexpr MachLayout kMach32{0xFEEDFACE, 28, 0x1, 48, 56, 68, 36, false, 40};
constexpr MachLayout kMach64{0xFEEDFACF, 32, 0x19, 64, 72, 80, 40, true, 48};
constexpr uint64_t kCommandCountAt = 16;
constexpr uint64_t kLoadCommandMinSize = 8;

// A run of bytes of the mapped file. Every read is checked against its
// size, so a malformed file cannot lead a read outside the mapping.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint64_t size() const { return size_; }
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // The `length` bytes at `offset`; false when they are not all inside.
  bool Sub(uint64_t offset, uint64_t length, ByteView& part) const {
    if (!Contains(offset, length)) return false;
    part = ByteView(data_ + offset, length);
    return true;
  }
  bool ReadLE(uint64_t offset, uint64_t length, uint64_t& value) const {
    if (!Contains(offset, length)) return false;
    value = 0;
    for (uint64_t i = length; i > 0; --i) value = (value << 8) | data_[offset + i - 1];
    return true;
  }
  bool ReadLE32(uint64_t offset, uint32_t& value) const {
    uint64_t wide = 0;
    if (!ReadLE(offset, 4, wide)) return false;
    value = static_cast<uint32_t>(wide);
    return true;
  }
  bool ReadBE32(uint64_t offset, uint32_t& value) const {
    if (!Contains(offset, 4)) return false;
    value = 0;
    for (uint64_t i = 0; i < 4; ++i) value = (value << 8) | data_[offset + i];
    return true;
  }
  // A fixed-size name field: its text up to the first zero byte, if any.
  bool ReadName(uint64_t offset, uint64_t fieldSize, std::string& name) const {
    if (!Contains(offset, fieldSize)) return false;
    const char* start = reinterpret_cast<const char*>(data_ + offset);
    name.assign(start, strnlen(start, fieldSize));
    return true;
  }
  // A zero-terminated text whose zero lies inside the view.
  bool ReadCString(uint64_t offset, std::string& text) const {
    if (offset >= size_) return false;
    const char* start = reinterpret_cast<const char*>(data_ + offset);
    const uint64_t length = strnlen(start, size_ - offset);
    if (length == size_ - offset) return false;
    text.assign(start, length);
    return true;
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

// The whole file mapped read-only and private while the object lives.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() {
    if (address_ != MAP_FAILED) munmap(address_, length_);
    if (fd_ >= 0) close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Logs its own failures.
  bool Map(const std::string& path, void* logger) {
    // Non-blocking, so a named pipe is refused instead of waited on.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      UtilityLog(logger, kivo::ERROR, kTag,
                 "Error Failed open the dylib %s while getting its version", path.c_str());
      return false;
    }
    struct stat status {};
    if (fstat(fd_, &status) != 0) {
      UtilityLog(logger, kivo::ERROR, kTag,
                 "Error Failed to fstat file '%s' while getting its version", path.c_str());
      return false;
    }
    // Only a regular file is mapped; anything else fails as unmappable.
    if (S_ISREG(status.st_mode)) {
      length_ = static_cast<size_t>(status.st_size);
      address_ = mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd_, 0);
    }
    if (address_ == MAP_FAILED) {
      UtilityLog(logger, kivo::ERROR, kTag,
                 "Error Failed map the dylib %s while getting its version", path.c_str());
      return false;
    }
    return true;
  }
  ByteView View() const { return ByteView(static_cast<const uint8_t*>(address_), length_); }

 private:
  int fd_ = -1;
  void* address_ = MAP_FAILED;
  size_t length_ = 0;
};

// The section record's bytes, taken from `image` (the file or the slice).
bool MachSectionBytes(const ByteView& image, const ByteView& record, const MachLayout& layout,
                      ByteView& bytes) {
  uint64_t size = 0;
  uint32_t offset = 0;
  if (!record.ReadLE(layout.sectionSizeAt, layout.sectionSizeIs64 ? 8 : 4, size) ||
      !record.ReadLE32(layout.sectionOffsetAt, offset))
    return false;
  return image.Sub(offset, size, bytes);
}

// The "__info_plist" section when `segment` is the "__TEXT" segment command.
bool FindMachSection(const ByteView& image, const ByteView& segment, const MachLayout& layout,
                     void* logger, bool logCommands, ByteView& bytes) {
  std::string name;
  uint32_t sections = 0;
  if (!segment.ReadName(8, kNameFieldSize, name) ||
      !segment.ReadLE32(layout.sectionCountAt, sections))
    return false;
  if (logCommands)
    UtilityLog(logger, kivo::INFO, kTag, "Segment loaded: %s and it contains sections: %d",
               name.c_str(), static_cast<int>(sections));
  if (name != kSegmentName) return false;
  for (uint64_t i = 0; i < sections; ++i) {
    ByteView record;
    std::string sectionName;
    // The records must lie inside the command.
    if (!segment.Sub(layout.sectionsAt + i * layout.sectionRecordSize, layout.sectionRecordSize,
                     record) ||
        !record.ReadName(0, kNameFieldSize, sectionName))
      return false;
    if (sectionName == kSectionName) return MachSectionBytes(image, record, layout, bytes);
  }
  return false;
}

// Walks the load commands of the Mach-O image for "__TEXT" / "__info_plist".
// `image` starts at the Mach-O header; the caller has checked its magic.
bool FindMachPlist(const ByteView& image, const MachLayout& layout, void* logger, bool logCommands,
                   ByteView& bytes) {
  uint32_t count = 0;
  if (!image.ReadLE32(kCommandCountAt, count) || count == 0) return false;
  uint64_t offset = layout.headerSize;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0;
    uint32_t commandSize = 0;
    ByteView command;
    if (!image.ReadLE32(offset, type) || !image.ReadLE32(offset + 4, commandSize) ||
        commandSize < kLoadCommandMinSize || !image.Sub(offset, commandSize, command))
      return false;
    if (logCommands) UtilityLog(logger, kivo::INFO, kTag, "Type of load command 0x%x", type);
    if (type == layout.segmentCommand &&
        FindMachSection(image, command, layout, logger, logCommands, bytes))
      return true;
    offset += commandSize;  // stays within the image: the command was inside it
  }
  return false;
}

bool IsElf(const ByteView& file) {
  uint32_t magic = 0;
  return file.ReadBE32(0, magic) && magic == 0x7F454C46;  // "\x7F" "ELF"
}

// The file bytes of the section whose header is at `at` in `table`.
bool ElfSectionBytes(const ByteView& file, const ByteView& table, uint64_t at, ByteView& bytes) {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  if (!table.ReadLE32(at + offsetof(Elf64_Shdr, sh_type), type) ||
      !table.ReadLE(at + offsetof(Elf64_Shdr, sh_offset), 8, offset) ||
      !table.ReadLE(at + offsetof(Elf64_Shdr, sh_size), 8, size))
    return false;
  return type != SHT_NOBITS && file.Sub(offset, size, bytes);
}

// The "__info_plist" section of a 64-bit little-endian ELF file, found by its
// name in the section header string table.
bool FindElfPlist(const ByteView& file, ByteView& bytes) {
  ByteView header;
  uint64_t ident = 0;
  uint64_t tableAt = 0;
  uint64_t entrySize = 0;
  uint64_t count = 0;
  uint64_t namesIndex = 0;
  if (!file.Sub(0, sizeof(Elf64_Ehdr), header) || !header.ReadLE(EI_CLASS, 2, ident) ||
      ident != (ELFCLASS64 | (ELFDATA2LSB << 8)) ||
      !header.ReadLE(offsetof(Elf64_Ehdr, e_shoff), 8, tableAt) ||
      !header.ReadLE(offsetof(Elf64_Ehdr, e_shentsize), 2, entrySize) ||
      !header.ReadLE(offsetof(Elf64_Ehdr, e_shnum), 2, count) ||
      !header.ReadLE(offsetof(Elf64_Ehdr, e_shstrndx), 2, namesIndex))
    return false;
  ByteView table;
  ByteView names;
  if (entrySize < sizeof(Elf64_Shdr) || namesIndex >= count ||
      !file.Sub(tableAt, count * entrySize, table) ||
      !ElfSectionBytes(file, table, namesIndex * entrySize, names))
    return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t nameAt = 0;
    std::string name;
    if (!table.ReadLE32(i * entrySize + offsetof(Elf64_Shdr, sh_name), nameAt) ||
        !names.ReadCString(nameAt, name))
      return false;
    if (name == kSectionName) return ElfSectionBytes(file, table, i * entrySize, bytes);
  }
  return false;
}

// "CFBundleVersion" of the property list into `version`, which is left
// unchanged on failure.
bool ReadVersion(const ByteView& plist, StringUtils::PackageVersion& version) {
  Json::Value root;
  if (!PropertyList::Parse(plist.Text(), root) || !root.isObject()) return false;
  const Json::Value value = root.get("CFBundleVersion", Json::Value());
  if (!value.isString()) return false;
  return StringUtils::GetPackageVersionFromPackageVersionString(value.asString(), version);
}

bool Finish(bool found, const std::string& path, void* logger) {
  if (found) {
    UtilityLog(logger, kivo::INFO, kTag, "Version for the dylib %s successfully obtained",
               path.c_str());
  } else {
    UtilityLog(logger, kivo::ERROR, kTag, "Error Failed to get the dylib %s  version",
               path.c_str());
  }
  return found;
}

// The first architecture's slice, from its offset to the end of the file.
bool FirstSlice(const ByteView& file, ByteView& slice) {
  uint32_t count = 0;
  uint32_t offset = 0;
  if (!file.ReadBE32(4, count) || count == 0 ||
      !file.Contains(kUniversalHeaderSize, kUniversalArchSize) ||
      !file.ReadBE32(kUniversalHeaderSize + kUniversalArchOffsetAt, offset))
    return false;
  return offset <= file.size() && file.Sub(offset, file.size() - offset, slice);
}

}  // namespace

bool LibraryVersion::GetDynamicLibraryVersion(const std::string& path,
                                              StringUtils::PackageVersion& version, void* logger) {
  MappedFile file;
  if (!file.Map(path, logger)) return false;
  const ByteView image = file.View();
  uint32_t magic = 0;
  if (image.ReadLE32(0, magic) && (magic == kUniversalMagic || magic == kUniversalMagicSwapped)) {
    UtilityLog(logger, kivo::INFO, kTag,
               "Dynamic library is universal so calling the GetUniversalDynamicLibraryVersion "
               "method");
    return GetUniversalDynamicLibraryVersion(path, version, logger);
  }
  ByteView plist;
  const bool found =
      IsElf(image) ? FindElfPlist(image, plist)
                   : magic == kMach32.magic && FindMachPlist(image, kMach32, logger, false, plist);
  return Finish(found && ReadVersion(plist, version), path, logger);
}

bool LibraryVersion::GetUniversalDynamicLibraryVersion(const std::string& path,
                                                       StringUtils::PackageVersion& version,
                                                       void* logger) {
  MappedFile file;
  if (!file.Map(path, logger)) return false;
  ByteView slice;
  uint32_t magic = 0;
  if (!FirstSlice(file.View(), slice) || !slice.ReadLE32(0, magic))
    return Finish(false, path, logger);
  if (magic != kMach64.magic) {
    UtilityLog(logger, kivo::ERROR, kTag, "magic value of dylib not matched %x", magic);
    return false;
  }
  ByteView plist;
  const bool found = FindMachPlist(slice, kMach64, logger, true, plist);
  return Finish(found && ReadVersion(plist, version), path, logger);
}

}  // namespace KIVOUtils
