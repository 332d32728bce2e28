/*
 * Tests FileHandler against real files under an EngineRoot: offset reads and writes with gaps,
 * refusals on a closed handle, links and folders, the readToEnd limit, and which error code a
 * failed write gets, using a child process with a file size limit and a full volume.
 */
#include "download/FileHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "download/testing/EngineRoot.h"
#include "testing/FullVolume.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EngineRoot;
using testing_support::ReadFile;
using testing_support::WriteFile;

TEST(FileHandlerTest, WritesAndReadsAtOffsets) {
  EngineRoot root;
  const std::string path = root.File("part");
  WriteFile(path, std::string(10, '.'));
  FileHandler file;
  ASSERT_TRUE(file.open(path));
  ASSERT_TRUE(file.writeAt(3, "abc", 3));
  ASSERT_TRUE(file.writeAt(12, "z", 1));  // past the end: the gap reads as zeros
  // Ten dots, abc over bytes 3 to 5, a zero gap at 10 and 11, and z at 12: 13 bytes.
  EXPECT_EQ(std::string("...abc....\0\0z", 13), ReadFile(path));

  char buffer[8] = {};
  uint32_t got = 0;
  ASSERT_TRUE(file.readAt(2, buffer, 4, got));
  EXPECT_EQ(4u, got);
  EXPECT_EQ(".abc", std::string(buffer, got));
  // Only 2 of the 8 bytes asked exist past offset 11, and readAt still succeeds.
  ASSERT_TRUE(file.readAt(11, buffer, 8, got));
  EXPECT_EQ(std::string("\0z", 2), std::string(buffer, got));

  std::string rest;
  ASSERT_TRUE(file.readToEnd(rest, 9));
  EXPECT_EQ(std::string(".\0\0z", 4), rest);
  ASSERT_TRUE(file.readToEnd(rest, 100));
  EXPECT_EQ("", rest);
  EXPECT_EQ(path, file.path());
}

TEST(FileHandlerTest, AClosedHandlerRefusesAndASecondCloseChangesNothing) {
  EngineRoot root;
  FileHandler file;
  uint32_t got = 0;
  char byte = 0;
  std::string out;
  EXPECT_FALSE(file.writeAt(0, "x", 1));
  EXPECT_EQ("Failed to write the segment in the file which is to be downloaded",
            file.getLastError().message);
  // The kind stays none because a write on a closed handle only sets the message and never calls
  // setError.
  EXPECT_EQ(DLE_KIND_NONE, file.getLastError().kind);
  EXPECT_FALSE(file.readAt(0, &byte, 1, got));
  EXPECT_FALSE(file.readToEnd(out, 0));
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file.isOpen());
}

TEST(FileHandlerTest, AMissingFileIsTriedTwiceThenReportedWithRoomLeft) {
  EngineRoot root;
  FileHandler file;
  // Takes about 500 ms, the one retry wait of open.
  EXPECT_FALSE(file.open(root.File("missing")));
  EXPECT_EQ(DLE_KIND_FILE_SYSTEM, file.getLastError().kind);
  // A missing file is not a shortage of room, so the code is 10030.
  EXPECT_EQ(10030, file.getLastError().code);
  EXPECT_FALSE(file.isOpen());
}

TEST(FileHandlerTest, ALinkOrAFolderIsNotOpened) {
  EngineRoot root;
  const std::string target = root.File("target");
  WriteFile(target, "keep");
  ASSERT_EQ(0, symlink(target.c_str(), root.File("link").c_str()));
  fs::create_directory(root.File("folder"));
  FileHandler file;
  EXPECT_FALSE(file.open(root.File("link")));
  EXPECT_FALSE(file.open(root.File("folder")));
  // Refusing the link leaves its target as it was.
  EXPECT_EQ("keep", ReadFile(target));
}

TEST(FileHandlerTest, AFileTooLargeToReadWholeIsRefused) {
  EngineRoot root;
  const std::string path = root.File("large");
  WriteFile(path, "");
  fs::resize_file(path, FileHandler::kMaxReadToEnd + 1);
  FileHandler file;
  ASSERT_TRUE(file.open(path));
  std::string out;
  EXPECT_FALSE(file.readToEnd(out, 0));
  EXPECT_EQ(DLE_KIND_FILE_SYSTEM, file.getLastError().kind);
  // From offset 2 the rest is kMaxReadToEnd - 1 bytes, within the limit since the check is
  // strictly greater.
  EXPECT_TRUE(file.readToEnd(out, 2));  // from an offset it fits
  EXPECT_EQ(FileHandler::kMaxReadToEnd - 1, out.size());
}

// A write the system refuses while the volume has room (here: past the
// process's file size limit) is some other failure, not a full disk.
TEST(FileHandlerTest, AWriteFailureWithRoomLeftIsCode10030) {
  EngineRoot root;
  const std::string path = root.File("part");
  WriteFile(path, "");
  // The limit is set in a child so it cannot affect the test process; the exit status tells which
  // step failed.
  const pid_t child = fork();
  if (child == 0) {
    // Ignoring SIGXFSZ turns a write past the limit into a failed pwrite instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    FileHandler file;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || !file.open(path)) _exit(1);
    // Offset 32 is past the 16-byte limit, so the write must fail.
    if (file.writeAt(32, "x", 1)) _exit(2);
    _exit(file.getLastError().code == 10030 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(FileHandlerTest, AWriteToAFullVolumeIsCode10020) {
  // Mounting a volume needs root; outside CI the test is skipped.
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to mount a volume";
  EngineRoot root;
  const std::string volume = root.File("volume");
  fs::create_directory(volume);
  const int result = testing_support::RunWithFullVolume(volume, [&volume] {
    FileHandler file;
    const std::string path = volume + "/part";
    if (!fs::exists(path)) std::ofstream(path).flush();
    if (!file.open(path)) return 1;
    const std::string block(8192, 'x');
    // 8192 bytes cannot fit on the full volume, so the write must fail.
    if (file.writeAt(0, block.data(), static_cast<uint32_t>(block.size()))) return 2;
    const DleErrorEvent error = file.getLastError();
    if (error.kind != DLE_KIND_FILE_SYSTEM || error.code != 10020) return 3;
    if (error.message != "Failed to write the segment in the file which is to be downloaded")
      return 4;
    return 0;
  });
  EXPECT_EQ(0, result);
}

}  // namespace
