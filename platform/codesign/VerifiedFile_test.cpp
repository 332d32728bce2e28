#include "platform/codesign/VerifiedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Status = CodeSignature::Status;
using testing_support::MakerSigner;
using testing_support::ReadFile;
using testing_support::SignWith;
using testing_support::WriteFile;

std::string MakerRoot() { return ReadFile(QUORVANE_TEST_ROOT_CERTIFICATE); }

// The errno of an open of `path` for writing that must not wait, made by
// another process; 0 when it opened.
int WriteOpenError(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class VerifiedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(signed_, "signed bytes\n");
    SignWith(signed_, MakerSigner());
  }

  testing_support::TempRoot root_;
  const std::string signed_ = root_.Under("M/tool");
};

TEST_F(VerifiedFileTest, TheDescriptorKeepsTheVerifiedFileWhateverIsPutAtItsPath) {
  VerifiedFile file;
  const CodeSignature::Verification result = VerifiedFile::Open(signed_, MakerRoot(), file);
  ASSERT_TRUE(result.valid()) << result.reason;
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(result.authorities.front(), "Code Signing: Oravo Inc. (QRV01)");
  WriteFile(root_.Under("M/other"), "someone else's bytes\n");
  fs::rename(root_.Under("M/other"), signed_);
  EXPECT_EQ(file.DescriptorPath(), "/proc/self/fd/" + std::to_string(file.fd()));
  EXPECT_EQ(ReadFile(file.DescriptorPath()), "signed bytes\n");
}

TEST_F(VerifiedFileTest, RefusesWhatIsNoSignedRegularFile) {
  const std::string link = root_.Under("M/link");
  fs::create_symlink(signed_, link);
  fs::copy_file(signed_ + ".sig", link + ".sig");
  const std::string linkedSignature = root_.Under("M/linked-signature");
  fs::copy_file(signed_, linkedSignature);
  fs::create_symlink(signed_ + ".sig", linkedSignature + ".sig");
  const std::string pipe = root_.Under("M/pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::copy_file(signed_ + ".sig", pipe + ".sig");
  const std::string tampered = root_.Under("M/tampered");
  WriteFile(tampered, "signed bytes\nand more\n");
  fs::copy_file(signed_ + ".sig", tampered + ".sig");
  WriteFile(root_.Under("M/unsigned"), "unsigned\n");
  struct Case {
    const char* name;
    std::string path;
    Status expected;
  };
  const Case cases[] = {
      {"a link to a signed file", link, Status::kUnreadable},
      {"a signature reached through a link", linkedSignature, Status::kMalformed},
      {"a FIFO, not waited on", pipe, Status::kUnreadable},
      {"a folder", root_.Under("M"), Status::kUnreadable},
      {"missing", root_.Under("M/none"), Status::kUnreadable},
      {"unsigned", root_.Under("M/unsigned"), Status::kNotSigned},
      {"changed after signing", tampered, Status::kModified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedFile file;
    EXPECT_EQ(VerifiedFile::Open(c.path, MakerRoot(), file).status, c.expected);
    EXPECT_FALSE(file.valid());
  }
}

// A file others may write to is held against writers for as long as it is
// used, and one open for writing already is refused.
TEST_F(VerifiedFileTest, AFileOthersMayWriteIsHeldAgainstWriters) {
  ASSERT_EQ(chmod(signed_.c_str(), 0666), 0);
  {
    VerifiedFile file;
    ASSERT_TRUE(VerifiedFile::Open(signed_, MakerRoot(), file).valid());
    EXPECT_EQ(WriteOpenError(signed_), EWOULDBLOCK);
  }
  EXPECT_EQ(WriteOpenError(signed_), 0);

  const int writer = open(signed_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  VerifiedFile file;
  const CodeSignature::Verification result = VerifiedFile::Open(signed_, MakerRoot(), file);
  close(writer);
  EXPECT_EQ(result.status, Status::kUnreadable);
  EXPECT_EQ(result.reason, "the file is open for writing");
  EXPECT_FALSE(file.valid());
}

}  // namespace
}  // namespace platform
