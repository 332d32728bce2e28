#include "platform/diskimage/TarArchive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadFile;
using testing_support::WriteFile;

// One ustar entry written independently of the code under test: a header with
// a valid checksum, then the data padded to whole blocks. `declaredSize`
// overrides the size field.
std::string Entry(const std::string& name, char type, const std::string& data = "",
                  const std::string& link = "", long long declaredSize = -1) {
  std::string header(512, '\0');
  name.copy(&header[0], 100);
  std::snprintf(&header[100], 8, "%07o", 0644);
  std::snprintf(&header[124], 12, "%011llo",
                declaredSize >= 0 ? declaredSize : static_cast<long long>(data.size()));
  std::snprintf(&header[136], 12, "%011o", 0);
  header[156] = type;
  link.copy(&header[157], 100);
  std::memcpy(&header[257],
              "ustar\0"
              "00",
              8);
  std::memset(&header[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(&header[148], 8, "%06o", sum);
  header[155] = ' ';
  std::string padded = data;
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

std::string EndOfArchive() { return std::string(1024, '\0'); }

// A pax extended header whose "key=value" records apply to the entry after it.
std::string Pax(const std::vector<std::string>& records) {
  std::string data;
  for (const std::string& record : records) {
    // "<length> <record>\n", the length counting its own digits.
    size_t length = record.size() + 3;
    while (std::to_string(length).size() + record.size() + 2 != length) ++length;
    data += std::to_string(length) + " " + record + "\n";
  }
  return Entry("PaxHeader", 'x', data);
}

// A GNU long-name entry: the name of the entry after it.
std::string GnuLongName(const std::string& name) {
  return Entry("././@LongLink", 'L', name + std::string(1, '\0'));
}

// Spawns `tar` without a shell and answers its exit status.
int RunTar(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TarArchiveTest : public ::testing::Test {
 protected:
  TarArchiveTest() {
    fs::create_directories(source_);
    fs::create_directories(volume_);
    fs::create_directories(outside_);
  }

  // The archive of source_ as bytes; false with error_ set.
  bool WriteArchive(std::string& bytes) {
    TarArchive archive;
    const auto append = [&bytes](const void* data, size_t size) {
      bytes.append(static_cast<const char*>(data), size);
      return true;
    };
    return archive.Collect(source_, error_) && archive.Write(append, archivePath_, error_);
  }

  // Extracts bytes [begin, end) of `file` (stored first) into volume_.
  bool Extract(const std::string& file, uint64_t begin, uint64_t end) {
    WriteFile(archivePath_, file);
    const int archive = open(archivePath_.c_str(), O_RDONLY | O_CLOEXEC);
    const int root = open(volume_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool extracted = archive >= 0 && root >= 0 &&
                           TarArchive::Extract(archive, begin, end, root, volume_, error_);
    close(archive);
    close(root);
    return extracted;
  }
  bool Extract(const std::string& archive) { return Extract(archive, 0, archive.size()); }

  testing_support::TempRoot root_;
  const std::string source_ = root_.Under("tmp/source");
  const std::string archivePath_ = root_.Under("tmp/archive.tar");
  const std::string volume_ = root_.Under("tmp/mounts/volume");
  const std::string outside_ = root_.Under("tmp/mounts/outside");
  std::string error_;
};

TEST_F(TarArchiveTest, WrittenArchiveIsWhatTarReads) {
  const std::string longName =
      std::string(90, 'p') + "/" + std::string(40, 'q') + "/" + std::string(60, 'n') + ".txt";
  WriteFile(source_ + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
  WriteFile(source_ + "/" + longName, "long");
  fs::create_symlink("bin/tool", source_ + "/link");
  std::string bytes;
  ASSERT_TRUE(WriteArchive(bytes)) << error_;
  ASSERT_EQ(bytes.size() % 512, 0u);
  ASSERT_GE(bytes.size(), 1024u);
  EXPECT_EQ(bytes.substr(bytes.size() - 1024), EndOfArchive());

  WriteFile(archivePath_, bytes);
  const int status = RunTar({"tar", "-xf", archivePath_, "-C", volume_});
  if (status < 0) SKIP_OUTSIDE_CI() << "no tar here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(volume_ + "/bin/tool"), "#!/bin/sh\necho tool\n");
  EXPECT_EQ(ReadFile(volume_ + "/" + longName), "long");
  EXPECT_EQ(fs::read_symlink(volume_ + "/link").string(), "bin/tool");
}

TEST_F(TarArchiveTest, ExtractReadsOnlyItsByteRange) {
  const std::string archive = Entry("f", '0', "inside") + EndOfArchive();
  const std::string junk(512, 'j');
  ASSERT_TRUE(Extract(junk + archive + junk, junk.size(), junk.size() + archive.size())) << error_;
  EXPECT_EQ(ReadFile(volume_ + "/f"), "inside");
}

TEST_F(TarArchiveTest, CollectAndWriteRefuseWhatAnArchiveCannotHold) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool refusedWhenCollected;  // else when written
  };
  const Case cases[] = {
      {"link leading out", [](const std::string& s) { fs::create_symlink("../x", s + "/out"); },
       true},
      {"absolute link", [](const std::string& s) { fs::create_symlink("/etc", s + "/abs"); }, true},
      {"fifo", [](const std::string& s) { mkfifo((s + "/pipe").c_str(), 0644); }, true},
      {"name too long",
       [](const std::string& s) { WriteFile(s + "/" + std::string(200, 'n'), "x"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(source_);
    fs::create_directories(source_);
    c.make(source_);
    TarArchive archive;
    error_.clear();
    EXPECT_EQ(archive.Collect(source_, error_), !c.refusedWhenCollected);
    if (!c.refusedWhenCollected) {
      EXPECT_FALSE(archive.Write([](const void*, size_t) { return true; }, archivePath_, error_));
    }
    EXPECT_NE(error_, "");
  }
  TarArchive archive;
  EXPECT_FALSE(archive.Collect(source_ + "/missing", error_));
}

// A sink that cannot take more (a full disk) fails the write with its
// reason, and is not called again.
TEST_F(TarArchiveTest, SinkFailureFailsTheWriteWithItsReason) {
  WriteFile(source_ + "/a", std::string(3000, 'a'));
  WriteFile(source_ + "/b", "b");
  for (size_t room : {size_t{0}, size_t{1024}, size_t{4096}}) {
    SCOPED_TRACE(room);
    size_t taken = 0, callsAfterFailure = 0;
    bool failed = false;
    const auto sink = [&](const void*, size_t size) {
      if (failed) ++callsAfterFailure;
      if (taken + size > room) {
        failed = true;
        errno = ENOSPC;
        return false;
      }
      taken += size;
      return true;
    };
    TarArchive archive;
    ASSERT_TRUE(archive.Collect(source_, error_)) << error_;
    error_.clear();
    EXPECT_FALSE(archive.Write(sink, archivePath_, error_));
    EXPECT_NE(error_.find(std::strerror(ENOSPC)), std::string::npos) << error_;
    EXPECT_EQ(callsAfterFailure, 0u);
  }
}

TEST_F(TarArchiveTest, HostileEntriesAreRefusedAndNothingIsWrittenOutside) {
  struct Case {
    const char* name;
    std::string archive;
    const char* expected;  // part of the error
  };
  const std::string longOut = std::string(120, 'd') + "/../../outside";
  const Case cases[] = {
      {"absolute name", Entry(outside_ + "/abs.txt", '0', "x"), "absolute"},
      {"dot-dot", Entry("../outside/up.txt", '0', "x"), "\"..\""},
      {"dot-dot further in", Entry("a/../../outside/up.txt", '0', "x"), "\"..\""},
      {"write through a link leading out",
       Entry("out", '2', "", "../outside") + Entry("out/evil.txt", '0', "x"), "link"},
      {"write through an absolute link",
       Entry("out", '2', "", outside_) + Entry("out/evil.txt", '0', "x"), "absolute"},
      {"write through a link leading in",
       Entry("in", '2', "", ".") + Entry("in/evil.txt", '0', "x"), "link"},
      {"link leading out", Entry("out", '2', "", "../outside"), "outside the volume"},
      {"link leading out through another",
       Entry("d/", '5') + Entry("d/c", '2', "", "..") + Entry("a", '2', "", "d/c/../outside"),
       "outside the volume"},
      {"links in a loop", Entry("x", '2', "", "y") + Entry("y", '2', "", "x"),
       "outside the volume"},
      {"file below a file", Entry("f", '0', "x") + Entry("f/g", '0', "y"), "link or a file"},
      {"same name twice", Entry("f", '0', "x") + Entry("f", '0', "y"), "already"},
      {"size past the end", Entry("big", '0', "x", "", 5000), "past the end"},
      {"hard link", Entry("h", '1', "", "f"), "not a file, folder or link"},
      {"device", Entry("dev", '3'), "not a file, folder or link"},
      {"damaged checksum", Entry("f", '0', "x").replace(0, 1, "g"), "damaged"},
      {"damaged checksum further in",
       Entry("f", '0', "x") + Entry("g", '0', "y").replace(0, 1, "h"), "damaged"},
      {"fifo", Entry("pipe", '6'), "not a file, folder or link"},
      // The same through the longer forms a tar reader takes.
      {"pax name climbing out", Pax({"path=a/../../outside/up.txt"}) + Entry("a.txt", '0', "x"),
       "\"..\""},
      {"pax absolute name", Pax({"path=" + outside_ + "/abs.txt"}) + Entry("a.txt", '0', "x"),
       "absolute"},
      {"GNU long name climbing out",
       GnuLongName(std::string(120, 'd') + "/../../outside/up.txt") + Entry("a.txt", '0', "x"),
       "\"..\""},
      {"pax link target leading out", Pax({"linkpath=" + longOut}) + Entry("out", '2', "", longOut),
       "outside the volume"},
      {"pax hard link", Entry("f", '0', "x") + Pax({"linkpath=f"}) + Entry("h", '1'),
       "not a file, folder or link"},
      {"pax size past the end", Pax({"size=5000"}) + Entry("big", '0', "x"), "past the end"},
      {"sparse file larger than the archive",
       Pax({"GNU.sparse.size=1099511627776", "GNU.sparse.numblocks=1", "GNU.sparse.offset=0",
            "GNU.sparse.numbytes=1"}) +
           Entry("sparse", '0', "x"),
       "past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(volume_);
    fs::create_directories(volume_);
    error_.clear();
    EXPECT_FALSE(Extract(c.archive + EndOfArchive()));
    EXPECT_NE(error_.find(c.expected), std::string::npos) << error_;
    EXPECT_TRUE(fs::is_empty(outside_));
  }
}

// Links are judged in the folder being written, through its descriptor: a
// volume folder moved away after it was opened, an empty one put in its
// place, does not let a link leading out pass.
TEST_F(TarArchiveTest, LinkLeadingOutOfAMovedVolumeIsRefused) {
  WriteFile(archivePath_, Entry("out", '2', "", "../outside") + EndOfArchive());
  const int archive = open(archivePath_.c_str(), O_RDONLY | O_CLOEXEC);
  const int root = open(volume_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(archive, 0);
  ASSERT_GE(root, 0);
  const std::string moved = root_.Under("tmp/mounts/moved");
  fs::rename(volume_, moved);
  fs::create_directories(volume_);
  const uint64_t size = fs::file_size(archivePath_);
  EXPECT_FALSE(TarArchive::Extract(archive, 0, size, root, volume_, error_));
  close(archive);
  close(root);
  EXPECT_NE(error_.find("outside the volume"), std::string::npos) << error_;
  EXPECT_TRUE(fs::is_empty(volume_));
}

TEST_F(TarArchiveTest, ArchiveWithoutEndMarkerIsTruncated) {
  EXPECT_FALSE(Extract(Entry("f", '0', "x")));
  EXPECT_NE(error_.find("end marker"), std::string::npos) << error_;
  EXPECT_FALSE(Extract(Entry("f", '0', "x").substr(0, 300)));
  EXPECT_FALSE(Extract(""));
  EXPECT_NE(error_.find("end marker"), std::string::npos) << error_;
}

// Names and link targets longer than ustar holds, as other tar writers store
// them (a pax link target beside its first 100 bytes in the ustar header).
TEST_F(TarArchiveTest, LongNamesInPaxAndGnuFormsAreRead) {
  const std::string longName = std::string(120, 'd') + "/" + std::string(120, 'f');
  const std::string longTarget = std::string(120, 'd') + "/../" + std::string(120, 'd');
  const std::string archive = Pax({"path=" + longName}) + Entry("a", '0', "pax") +
                              GnuLongName(longName + "2") + Entry("b", '0', "gnu") +
                              Pax({"linkpath=" + longTarget}) + Entry("link", '2', "", longTarget) +
                              EndOfArchive();
  ASSERT_TRUE(Extract(archive)) << error_;
  EXPECT_EQ(ReadFile(volume_ + "/" + longName), "pax");
  EXPECT_EQ(ReadFile(volume_ + "/" + longName + "2"), "gnu");
  EXPECT_EQ(fs::read_symlink(volume_ + "/link").string(), longTarget);
}

}  // namespace
}  // namespace platform
