/*
 * Builds Mach-O, universal and ELF images byte by byte in memory, writes each under a temporary
 * root and checks that the version reader returns the CFBundleVersion of the embedded property
 * list and logs the expected lines. On bad or hostile input it must instead return false, log its
 * failure line and leave the caller's version as it was. BuildMachO and BuildElf return the
 * offsets of the fields the hostile cases change. With and WithBE32 then copy an intact image and
 * overwrite one field, so each case differs from a readable file in a single place.
 */
#include "foundation/utils/LibraryVersion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "testing/BinaryPlist.h"
#include "testing/TempRoot.h"

namespace KIVOUtils {
namespace {

using testing_support::TempRoot;
using testing_support::UtilityLogCapture;
using Version = StringUtils::PackageVersion;

// Levels that capture.Has is asked about: success and walk lines are checked at kInfo, failure
// lines at kError.
constexpr int kInfo = 30;
constexpr int kError = 50;

// Wraps `body` in an XML property list whose root is a dictionary; `body` supplies the key and
// value elements.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         body + "</dict>\n</plist>\n";
}

// The identifier entry comes first, so the version is not the dictionary's only entry.
std::string PlistWithVersion(const std::string& version) {
  return Plist(
      "<key>CFBundleIdentifier</key><string>com.oravo.test</string>\n"
      "<key>CFBundleVersion</key><string>" +
      version + "</string>\n");
}

// The dictionary's single pair {1, 2} refers to the key and version texts added after it.
std::string BinaryPlistWithVersion(const std::string& version) {
  namespace plist = testing_support::binary_plist;
  plist::Builder list;
  list.Add(plist::Dict({{1, 2}}));
  list.Add(plist::Ascii("CFBundleVersion"));
  list.Add(plist::Ascii(version));
  return list.Bytes();
}

// Writes the low `width` bytes of `value` least significant first, growing `bytes` with zeros as
// needed; e.g. at 4, value 0x1234 and width 2 put 0x34 at offset 4 and 0x12 at offset 5.
void PutLE(std::string& bytes, size_t at, uint64_t value, size_t width) {
  if (bytes.size() < at + width) bytes.resize(at + width, '\0');
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Big-endian counterpart used for the universal header: 0xCAFEBABE lands as CA FE BA BE.
void PutBE32(std::string& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, '\0');
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (3 - i)));
}

// Fills a 16-byte name field; when written at the end of the buffer, the zero growth leaves a
// shorter name zero-padded.
void PutName(std::string& bytes, size_t at, const std::string& name) {
  if (bytes.size() < at + 16) bytes.resize(at + 16, '\0');
  bytes.replace(at, name.size(), name);
}

// Field positions of one Mach-O word size, written from the published layout.
struct MachFormat {
  uint32_t magic;
  size_t headerSize;
  uint32_t segmentCommand;
  size_t segmentSize;  // without its section records
  // Offset of the section count inside the segment command.
  size_t sectionCountAt;
  size_t sectionSize;
  // Size and offset fields inside one section record; the size is as wide as the word size, the
  // offset always 4 bytes.
  size_t sizeAt;
  size_t sizeWidth;
  size_t offsetAt;
};
// Traced through BuildMachO: header 28, LC_ID_DYLIB at 28, segment at 52 sized 56 + 2 * 68 = 192,
// payload at 244, __text record at 108, list record at 176, list bytes at 248.
constexpr MachFormat kThin32{0xFEEDFACE, 28, 0x1, 56, 48, 68, 36, 4, 40};
// Same walk for 64-bit: header 32, segment at 56 sized 72 + 2 * 80 = 232, payload at 288, records
// at 128 and 208, list bytes at 292.
constexpr MachFormat kThin64{0xFEEDFACF, 32, 0x19, 72, 64, 80, 40, 8, 48};

// Where the built image keeps the fields the hostile cases change.
struct MachImage {
  std::string bytes;
  // Offset of the LC_ID_DYLIB command; its size field at +4 is what the command-size cases
  // overwrite.
  size_t firstCommand;
  // Offset of the segment command; its own size is at +4.
  size_t segment;
  // Offset of the second section record, the one named `sectionName`.
  size_t plistRecord;
};

// A Mach-O image: header, an LC_ID_DYLIB command, then a segment with the
// sections "__text" and `sectionName`; the property list closes the image.
MachImage BuildMachO(const MachFormat& format, const std::string& plist,
                     const std::string& segmentName = "__TEXT",
                     const std::string& sectionName = "__info_plist") {
  MachImage image;
  std::string& b = image.bytes;
  PutLE(b, 0, format.magic, 4);
  PutLE(b, 4, 7, 4);   // cputype
  PutLE(b, 8, 3, 4);   // cpusubtype
  PutLE(b, 12, 6, 4);  // MH_DYLIB
  // Two commands: the 24-byte LC_ID_DYLIB and the segment.
  PutLE(b, 16, 2, 4);  // ncmds
  b.resize(format.headerSize, '\0');

  image.firstCommand = b.size();
  // Only the command's type and size are set; its other 16 bytes stay zero.
  PutLE(b, image.firstCommand, 0xD, 4);
  PutLE(b, image.firstCommand + 4, 24, 4);
  b.resize(image.firstCommand + 24, '\0');

  image.segment = b.size();
  // The segment command's size includes its two section records, which follow it directly.
  const size_t segmentSize = format.segmentSize + 2 * format.sectionSize;
  const size_t payload = image.segment + segmentSize;
  PutLE(b, image.segment, format.segmentCommand, 4);
  PutLE(b, image.segment + 4, segmentSize, 4);
  PutName(b, image.segment + 8, segmentName);
  PutLE(b, image.segment + format.sectionCountAt, 2, 4);
  // Written once the payload offset is known: the command bytes run from the end of the header to
  // the payload.
  PutLE(b, 20, payload - format.headerSize, 4);  // sizeofcmds

  const size_t text = image.segment + format.segmentSize;
  PutName(b, text, "__text");
  PutName(b, text + 16, segmentName);
  // __text covers the 4 bytes placed just before the list.
  PutLE(b, text + format.sizeAt, 4, format.sizeWidth);
  PutLE(b, text + format.offsetAt, payload, 4);

  image.plistRecord = text + format.sectionSize;
  PutName(b, image.plistRecord, sectionName);
  PutName(b, image.plistRecord + 16, segmentName);
  PutLE(b, image.plistRecord + format.sizeAt, plist.size(), format.sizeWidth);
  // The list starts 4 bytes into the payload, after the __text bytes.
  PutLE(b, image.plistRecord + format.offsetAt, payload + 4, 4);

  b.resize(payload, '\0');
  // The four bytes are the __text section's contents.
  b += std::string("\x90\x90\x90\xC3", 4) + plist;
  return image;
}

// The 8-byte universal header plus one 20-byte architecture record end at 28; the slice starts
// after zero padding at 32.
constexpr size_t kSliceOffset = 32;

// A universal file whose first architecture is `slice`.
std::string BuildUniversal(const std::string& slice) {
  std::string b;
  PutBE32(b, 0, 0xCAFEBABE);
  PutBE32(b, 4, 1);
  PutBE32(b, 8, 0x01000007);  // x86_64
  // cpusubtype, then the slice's offset, size and alignment exponent.
  PutBE32(b, 12, 3);
  PutBE32(b, 16, kSliceOffset);
  PutBE32(b, 20, static_cast<uint32_t>(slice.size()));
  PutBE32(b, 24, 5);
  b.resize(kSliceOffset, '\0');
  return b + slice;
}

// Where the built ELF image keeps the fields the hostile cases change.
struct ElfImage {
  std::string bytes;
  // Offset of the section name table's bytes.
  size_t names;
  // Offset of the section header table; header i sits at table + i * kShdrSize.
  size_t table;
};

// Size of one 64-bit ELF section header.
constexpr size_t kShdrSize = 64;

// A 64-bit little-endian ELF file with a null section, "__info_plist" (or
// `sectionName`) and the section name table.
ElfImage BuildElf(const std::string& plist, const std::string& sectionName = "__info_plist") {
  ElfImage image;
  std::string& b = image.bytes;
  // Identification bytes: magic, class 2 (64-bit), data 1 (little-endian), version 1; the hostile
  // cases change the class and data bytes.
  b = std::string(
      "\x7F"
      "ELF\x02\x01\x01",
      7);
  PutLE(b, 16, 3, 2);   // ET_DYN
  PutLE(b, 18, 62, 2);  // EM_X86_64
  PutLE(b, 20, 1, 4);
  PutLE(b, 52, 64, 2);  // e_ehsize
  b.resize(64, '\0');

  image.names = b.size();
  // Offset 0 holds the empty name, `sectionName` starts at 1 and ".shstrtab" after its zero; with
  // the default name that is 1 + 12 + 1 + 9 + 1 = 24 bytes, so the list starts at 88.
  const std::string names = std::string("\0", 1) + sectionName + '\0' + ".shstrtab" + '\0';
  b += names;
  const size_t plistAt = b.size();
  b += plist;
  // Rounds up to a multiple of 8 before the header table, e.g. 388 becomes 392.
  b.resize((b.size() + 7) / 8 * 8, '\0');

  image.table = b.size();
  PutLE(b, 40, image.table, 8);  // e_shoff
  PutLE(b, 58, kShdrSize, 2);
  // Three headers: index 0 stays all zero as the null section, 1 is the list and 2 the name table.
  PutLE(b, 60, 3, 2);
  PutLE(b, 62, 2, 2);  // e_shstrndx
  b.resize(image.table + 3 * kShdrSize, '\0');
  const size_t plistHeader = image.table + kShdrSize;
  // Name offset 1 selects `sectionName` in the name table.
  PutLE(b, plistHeader, 1, 4);
  PutLE(b, plistHeader + 4, 1, 4);  // SHT_PROGBITS
  // sh_offset at +24 and sh_size at +32 locate the list's bytes in the file.
  PutLE(b, plistHeader + 24, plistAt, 8);
  PutLE(b, plistHeader + 32, plist.size(), 8);
  const size_t namesHeader = image.table + 2 * kShdrSize;
  // Name offset of ".shstrtab": past the leading zero and `sectionName` with its own zero.
  PutLE(b, namesHeader, 1 + sectionName.size() + 1, 4);
  PutLE(b, namesHeader + 4, 3, 4);  // SHT_STRTAB
  PutLE(b, namesHeader + 24, image.names, 8);
  PutLE(b, namesHeader + 32, names.size(), 8);
  return image;
}

class LibraryVersionTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes, const std::string& name = "library.dylib") {
    const std::string path = root.Under(name);
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempRoot root;
  UtilityLogCapture capture;
};

void ExpectVersion(const Version& v, int64_t major, int64_t minor, int64_t revision,
                   int64_t build) {
  EXPECT_EQ(v.major, major);
  EXPECT_EQ(v.minor, minor);
  EXPECT_EQ(v.revision, revision);
  EXPECT_EQ(v.build, build);
}

TEST_F(LibraryVersionTest, ReadsTheVersionOfEachReadableShape) {
  std::string swapped = BuildUniversal(BuildMachO(kThin64, PlistWithVersion("5.2.0.110")).bytes);
  // The universal magic in the opposite byte order, which the reader is expected to accept too.
  swapped.replace(0, 4, "\xBE\xBA\xFE\xCA");
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"thin 32-bit", BuildMachO(kThin32, PlistWithVersion("5.2.0.110")).bytes},
      {"universal, 64-bit slice",
       BuildUniversal(BuildMachO(kThin64, PlistWithVersion("5.2.0.110")).bytes)},
      {"universal, byte-swapped magic", swapped},
      {"ELF", BuildElf(PlistWithVersion("5.2.0.110")).bytes},
      {"binary property list", BuildMachO(kThin32, BinaryPlistWithVersion("5.2.0.110")).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.bytes);
    Version version;
    EXPECT_TRUE(FileUtils::GetDynamicLibraryVersion(path, version));
    ExpectVersion(version, 5, 2, 0, 110);
    EXPECT_TRUE(capture.Has(kInfo, "Version for the dylib " + path + " successfully obtained"));
  }
}

TEST_F(LibraryVersionTest, ReadsTheFixtureLibraryBuiltByTheLinker) {
  Version version;
  // A library from the QUORVANE_FIXTURE_LIBRARY path, made by the linker rather than by the
  // builders here, carrying the same version.
  EXPECT_TRUE(FileUtils::GetDynamicLibraryVersion(QUORVANE_FIXTURE_LIBRARY, version));
  ExpectVersion(version, 5, 2, 0, 110);
}

TEST_F(LibraryVersionTest, UniversalFileLogsItsWalk) {
  const std::string path =
      Write(BuildUniversal(BuildMachO(kThin64, PlistWithVersion("1.0")).bytes));
  Version version;
  EXPECT_TRUE(FileUtils::GetDynamicLibraryVersion(path, version));
  // The dispatch to the universal reader, the load command types in file order, and the segment's
  // name with its section count.
  for (const char* line :
       {"Dynamic library is universal so calling the GetUniversalDynamicLibraryVersion method",
        "Type of load command 0xd", "Type of load command 0x19",
        "Segment loaded: __TEXT and it contains sections: 2"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(capture.Has(kInfo, line));
  }
}

TEST_F(LibraryVersionTest, ShortVersionSetsOnlyItsFields) {
  const std::string path = Write(BuildMachO(kThin32, PlistWithVersion("5.2")).bytes);
  // Starting from 9s shows that "5.2" writes major and minor and leaves revision and build
  // untouched.
  Version version{9, 9, 9, 9};
  EXPECT_TRUE(FileUtils::GetDynamicLibraryVersion(path, version));
  ExpectVersion(version, 5, 2, 9, 9);
}

// A universal file is read through a 64-bit slice only: the 32-bit magic is rejected and logged,
// and the version keeps its prior value.
TEST_F(LibraryVersionTest, UniversalWith32BitSliceFailsOnItsMagic) {
  const std::string path =
      Write(BuildUniversal(BuildMachO(kThin32, PlistWithVersion("5.2.0.110")).bytes));
  Version version{1, 2, 3, 4};
  EXPECT_FALSE(FileUtils::GetDynamicLibraryVersion(path, version));
  EXPECT_TRUE(capture.Has(kError, "magic value of dylib not matched feedface"));
  ExpectVersion(version, 1, 2, 3, 4);
}

TEST_F(LibraryVersionTest, FilesThatCannotBeMappedFailWithTheirLines) {
  // A missing file fails at open; an empty file, a named pipe and a directory fail at mapping,
  // each with its own line.
  const std::string empty = Write("", "empty.dylib");
  const std::string fifo = root.Under("fifo.dylib");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = root.Under("folder.dylib");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct Case {
    const char* name;
    std::string path;
    std::string line;
  } cases[] = {
      {"missing", root.Under("missing.dylib"),
       "Error Failed open the dylib " + root.Under("missing.dylib") + " while getting its version"},
      {"empty", empty, "Error Failed map the dylib " + empty + " while getting its version"},
      // A pipe without a writer must not be waited on.
      {"named pipe", fifo, "Error Failed map the dylib " + fifo + " while getting its version"},
      {"folder", folder, "Error Failed map the dylib " + folder + " while getting its version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Version version;
    EXPECT_FALSE(FileUtils::GetDynamicLibraryVersion(c.path, version));
    // Both entry points must fail on each of these paths.
    EXPECT_FALSE(FileUtils::GetUniversalDynamicLibraryVersion(c.path, version));
    EXPECT_TRUE(capture.Has(kError, c.line));
  }
}

// Copies `bytes` with one little-endian field overwritten, so every hostile case starts from the
// intact image.
std::string With(std::string bytes, size_t at, uint64_t value, size_t width) {
  PutLE(bytes, at, value, width);
  return bytes;
}

std::string WithBE32(std::string bytes, size_t at, uint32_t value) {
  PutBE32(bytes, at, value);
  return bytes;
}

struct BadCase {
  const char* name;
  std::string bytes;
};

// Each file must answer false with the general failure line, without reading
// outside the file, and leave the version as it was.
void ExpectEachFails(const TempRoot& root, const UtilityLogCapture& capture,
                     const std::vector<BadCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // A distinct file per case, whose path also appears in the expected failure line.
    const std::string path = root.Under("case-" + std::to_string(i) + ".dylib");
    std::ofstream(path, std::ios::binary) << cases[i].bytes;
    // Nonzero starting values expose any field the reader writes before it fails.
    Version version{1, 2, 3, 4};
    EXPECT_FALSE(FileUtils::GetDynamicLibraryVersion(path, version));
    ExpectVersion(version, 1, 2, 3, 4);
    EXPECT_TRUE(capture.Has(kError, "Error Failed to get the dylib " + path + "  version"));
  }
}

TEST_F(LibraryVersionTest, ThinFilesWithoutAReadableVersionFail) {
  const std::string good = PlistWithVersion("5.2.0.110");
  // One letter differs, so only an exact section name matches.
  const MachImage renamed = BuildMachO(kThin32, good, "__TEXT", "__info_plisx");
  // Each case differs from a good thin 32-bit file in one respect: a 64-bit magic on a thin file,
  // no library at all, a file too short, the section's name or segment, a list without a text
  // CFBundleVersion, a root that is no dictionary, a malformed list, or an empty one.
  ExpectEachFails(
      root, capture,
      {
          {"thin 64-bit", BuildMachO(kThin64, good).bytes},
          {"not a library", "plain text, long enough to hold a header and more"},
          {"three bytes", "abc"},
          {"no __info_plist section", renamed.bytes},
          {"__info_plist in another segment", BuildMachO(kThin32, good, "__DATA").bytes},
          {"no CFBundleVersion",
           BuildMachO(kThin32, Plist("<key>CFBundleName</key><string>x</string>\n")).bytes},
          {"version not a text",
           BuildMachO(kThin32, Plist("<key>CFBundleVersion</key><integer>5</integer>\n")).bytes},
          {"list not a dictionary",
           BuildMachO(kThin32, "<plist version=\"1.0\"><array/></plist>").bytes},
          {"list malformed", BuildMachO(kThin32, "<plist version=\"1.0\"><dict>").bytes},
          {"empty list", BuildMachO(kThin32, "").bytes},
      });
}

TEST_F(LibraryVersionTest, HostileThinFilesFailWithoutReadingOutside) {
  const MachImage m = BuildMachO(kThin32, PlistWithVersion("5.2.0.110"));
  const std::string& b = m.bytes;
  // With no __info_plist section, the walk continues past the real commands and records into the
  // inflated counts.
  const MachImage renamed = BuildMachO(kThin32, PlistWithVersion("1"), "__TEXT", "__info_plisx");
  // For 32-bit, "commands cut" ends at 52 + 30 = 82 inside the segment command and "section
  // records cut" at 176 + 20 = 196 inside the list's record. Offsets +36 and +40 from that record
  // are its size and offset. A command size of 56 leaves no room for the two 68-byte records the
  // segment claims.
  ExpectEachFails(
      root, capture,
      {
          {"header cut", b.substr(0, 20)},
          {"commands cut", b.substr(0, m.segment + 30)},
          {"section records cut", b.substr(0, m.plistRecord + 20)},
          {"list cut", b.substr(0, b.size() - 10)},
          {"no commands", With(b, 16, 0, 4)},
          {"more commands than the file holds", With(renamed.bytes, 16, 1000, 4)},
          {"command size zero", With(b, m.firstCommand + 4, 0, 4)},
          {"command size below 8", With(b, m.firstCommand + 4, 4, 4)},
          {"command past the end", With(b, m.firstCommand + 4, 0xFFFFFFFF, 4)},
          {"segment smaller than its sections", With(b, m.segment + 4, 56, 4)},
          {"huge section count", With(renamed.bytes, renamed.segment + 48, 0xFFFFFFFF, 4)},
          {"section offset past the end", With(b, m.plistRecord + 40, 0xFFFFFFF0, 4)},
          {"section size past the end", With(b, m.plistRecord + 36, 0xFFFFFFFF, 4)},
      });
}

TEST_F(LibraryVersionTest, HostileUniversalFilesFailWithoutReadingOutside) {
  const MachImage slice = BuildMachO(kThin64, PlistWithVersion("5.2.0.110"));
  const std::string u = BuildUniversal(slice.bytes);
  // The list's section record inside the universal file: 32 + 208 = 240.
  const size_t record = kSliceOffset + slice.plistRecord;
  // Offset 4 is the architecture count and 16 the slice offset; a slice offset equal to the file
  // size leaves zero bytes. In the wrap case, size 0xFFFFFFFFFFFFFFF0 plus offset 0x100 wraps in
  // 64 bits to 0xF0, which lies inside the file.
  ExpectEachFails(
      root, capture,
      {
          {"first record cut", u.substr(0, 12)},
          {"no architectures", WithBE32(u, 4, 0)},
          {"slice past the end", WithBE32(u, 16, 0xFFFFFFF0)},
          {"slice at the end", WithBE32(u, 16, static_cast<uint32_t>(u.size()))},
          {"slice cut", u.substr(0, kSliceOffset + slice.segment + 40)},
          {"command past the end", With(u, kSliceOffset + slice.firstCommand + 4, 0xFFFFFFFF, 4)},
          {"section offset and size wrap around",
           With(With(u, record + 40, 0xFFFFFFFFFFFFFFF0, 8), record + 48, 0x100, 4)},
          {"section offset past the end", With(u, record + 48, 0xFFFFFFF0, 4)},
      });
}

TEST_F(LibraryVersionTest, HostileElfFilesFailWithoutReadingOutside) {
  const ElfImage e = BuildElf(PlistWithVersion("5.2.0.110"));
  const std::string& b = e.bytes;
  const size_t plistHeader = e.table + kShdrSize;
  // Headers 1 and 2: the list's section and the name table.
  const size_t namesHeader = e.table + 2 * kShdrSize;
  // Offsets 40, 58, 60 and 62 are e_shoff, e_shentsize, e_shnum and e_shstrndx; 32 is below the 64
  // bytes a header needs, and index 3 is past the three headers. Name offset 1000 is past the
  // 24-byte name table. A name table of 13 bytes ends just before the zero closing "__info_plist",
  // which spans offsets 1 to 12. Type 8 gives the section no file bytes.
  ExpectEachFails(
      root, capture,
      {
          {"header cut", b.substr(0, 40)},
          {"section table cut", b.substr(0, b.size() - 10)},
          {"section table past the end", With(b, 40, 0xFFFFFFFFFFFFFF00, 8)},
          {"entry size too small", With(b, 58, 32, 2)},
          {"no sections", With(b, 60, 0, 2)},
          {"name table index out of range", With(b, 62, 3, 2)},
          {"name past the name table", With(b, plistHeader, 1000, 4)},
          {"name without its zero", With(b, namesHeader + 32, 13, 8)},
          {"name table past the end", With(b, namesHeader + 24, 0xFFFFFFFFFFFFFFF0, 8)},
          {"section past the end", With(b, plistHeader + 24, 0xFFFFFFFFFFFFFFF0, 8)},
          {"section size wraps around", With(b, plistHeader + 32, 0xFFFFFFFFFFFFFFFF, 8)},
          {"section without file bytes", With(b, plistHeader + 4, 8, 4)},  // SHT_NOBITS
          {"32-bit class", With(b, 4, 1, 1)},
          {"big-endian", With(b, 5, 2, 1)},
          {"no __info_plist section", BuildElf(PlistWithVersion("1"), "__info_plisx").bytes},
      });
}

}  // namespace
}  // namespace KIVOUtils
