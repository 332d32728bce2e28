#include "platform/codesign/VerifiedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/codesign/testing/TestSigners.h"
#include "platform/posix/ScopedFd.h"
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

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::string MakerRoot() { return ReadFile(QUORVANE_TEST_ROOT_CERTIFICATE); }

// What the file's descriptor leads to: the path for a file used in place,
// "/memfd:<name> (deleted)" for a sealed copy.
std::string Target(const VerifiedFile& file) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(file.DescriptorPath().c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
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
  EXPECT_EQ(Target(file), signed_) << "only root may change it: used in place";
  WriteFile(root_.Under("M/other"), "someone else's bytes\n");
  fs::rename(root_.Under("M/other"), signed_);
  EXPECT_EQ(file.DescriptorPath(), "/proc/self/fd/" + std::to_string(file.fd()));
  EXPECT_EQ(ReadFile(file.DescriptorPath()), "signed bytes\n");
}

// The same refusals whether the file is used in place or copied first.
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
  for (const mode_t folderMode : {0755, 0777}) {
    ASSERT_EQ(chmod(root_.Under("M").c_str(), folderMode), 0);
    for (const bool beside : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (folderMode == 0755 ? ", in place" : ", copied") +
                     (beside ? " beside its signature" : ""));
        VerifiedFile file;
        PrivateFolder folder(root_.Under("tmp"));
        EXPECT_EQ(beside ? VerifiedFile::Open(c.path, MakerRoot(), folder, file).status
                         : VerifiedFile::Open(c.path, MakerRoot(), file).status,
                  c.expected);
        EXPECT_FALSE(file.valid());
        EXPECT_FALSE(folder.made());
      }
    }
  }
}

// A bounded open looks at the size first: a larger file is refused as it
// stands, used in place or to be copied, before a byte of it is read.
TEST_F(VerifiedFileTest, ABoundedOpenRefusesALargerFile) {
  const long long size = static_cast<long long>(fs::file_size(signed_));
  for (const mode_t fileMode : {0644, 0666}) {
    ASSERT_EQ(chmod(signed_.c_str(), fileMode), 0);
    SCOPED_TRACE(fileMode == 0644 ? "in place" : "copied");
    VerifiedFile file;
    const CodeSignature::Verification atBound =
        VerifiedFile::OpenBounded(signed_, MakerRoot(), size, file);
    EXPECT_TRUE(atBound.valid()) << atBound.reason;
    const CodeSignature::Verification past =
        VerifiedFile::OpenBounded(signed_, MakerRoot(), size - 1, file);
    EXPECT_EQ(past.status, Status::kUnreadable);
    EXPECT_EQ(past.reason, "too large");
    EXPECT_FALSE(file.valid());
  }
}

// Where another user could change the file, its bytes are copied into a
// sealed memory file first: nothing changes them afterwards, the source's
// changes included.
TEST_F(VerifiedFileTest, AFileOthersMayChangeIsUsedFromASealedCopy) {
  ASSERT_EQ(chmod(signed_.c_str(), 0666), 0);
  VerifiedFile file;
  const CodeSignature::Verification result = VerifiedFile::Open(signed_, MakerRoot(), file);
  ASSERT_TRUE(result.valid()) << result.reason;
  EXPECT_EQ(Target(file), "/memfd:tool (deleted)");
  EXPECT_EQ(fcntl(file.fd(), F_GET_SEALS), kAllSeals);

  const ScopedFd writable(open(file.DescriptorPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writable.valid());
  const struct Attempt {
    const char* name;
    bool refused;
  } attempts[] = {
      {"write", pwrite(writable.get(), "X", 1, 0) < 0 && errno == EPERM},
      {"append", write(writable.get(), "X", 1) < 0 && errno == EPERM},
      {"shrink", ftruncate(writable.get(), 1) < 0 && errno == EPERM},
      {"grow", ftruncate(writable.get(), 4096) < 0 && errno == EPERM},
      {"map for writing",
       mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, writable.get(), 0) == MAP_FAILED},
      {"lift the seals", fcntl(writable.get(), F_ADD_SEALS, 0) < 0 && errno == EPERM},
  };
  for (const Attempt& a : attempts) EXPECT_TRUE(a.refused) << a.name;

  const ScopedFd source(open(signed_.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(source.valid());
  ASSERT_EQ(pwrite(source.get(), "SIGNED", 6, 0), 6);
  ASSERT_EQ(ftruncate(source.get(), 3), 0);
  EXPECT_EQ(ReadFile(file.DescriptorPath()), "signed bytes\n");
}

// A program started from the copy is the program verified, whatever the
// source became after the copy.
TEST_F(VerifiedFileTest, AProgramStartsFromItsCopyWhateverItsSourceBecame) {
  const std::string program = root_.Under("M/true");
  ASSERT_TRUE(fs::exists("/bin/true"));
  fs::copy_file("/bin/true", program);
  ASSERT_EQ(chmod(program.c_str(), 0777), 0);
  SignWith(program, MakerSigner());
  VerifiedFile file;
  ASSERT_TRUE(VerifiedFile::Open(program, MakerRoot(), file).valid());
  WriteFile(program, "no program at all\n");
  const pid_t child = fork();
  if (child == 0) {
    execl(file.DescriptorPath().c_str(), "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Bytes that change while the copy is made are in the copy, which the check
// then refuses: a copy that passes holds the signed bytes, whatever the
// source held a moment later.
TEST_F(VerifiedFileTest, BytesChangedWhileCopiedFailTheCheck) {
  constexpr size_t kSize = 1u << 20;
  constexpr off_t kToggled = kSize / 2;
  constexpr int kRounds = 40;
  const std::string bytes(kSize, 'a');
  WriteFile(signed_, bytes);
  SignWith(signed_, MakerSigner());
  ASSERT_EQ(chmod(signed_.c_str(), 0666), 0);
  std::atomic<bool> stop{false};
  const ScopedFd source(open(signed_.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(source.valid());
  std::thread writer([&] {
    for (char next = 'b'; !stop.load(); next = next == 'a' ? 'b' : 'a')
      (void)pwrite(source.get(), &next, 1, kToggled);
    (void)pwrite(source.get(), "a", 1, kToggled);
  });
  int passed = 0, refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    VerifiedFile file;
    const CodeSignature::Verification result = VerifiedFile::Open(signed_, MakerRoot(), file);
    if (!result.valid()) {
      EXPECT_EQ(result.status, Status::kModified) << result.reason;
      ++refused;
      continue;
    }
    ++passed;
    EXPECT_TRUE(ReadFile(file.DescriptorPath()) == bytes) << "a copy passed with other bytes";
  }
  stop = true;
  writer.join();
  EXPECT_GT(passed, 0) << "no copy caught the signed bytes";
  EXPECT_GT(refused, 0) << "no copy caught a change";
}

// A program or library that looks beside itself gets, in a private folder,
// its copy under its folder's and its own name with its signature beside
// it; where no copy is needed it is used in place and nothing is made.
TEST_F(VerifiedFileTest, ACopyBesideKeepsItsNamesAndItsSignature) {
  const std::string library = root_.Under("M/resources/lib.so");
  WriteFile(library, "library bytes\n");
  SignWith(library, MakerSigner());
  ASSERT_EQ(chmod(library.c_str(), 0750), 0);
  ASSERT_EQ(chmod(root_.Under("M/resources").c_str(), 0777), 0);
  std::string copyFolder;
  {
    PrivateFolder folder(root_.Under("tmp"));
    VerifiedFile file;
    const CodeSignature::Verification result =
        VerifiedFile::Open(library, MakerRoot(), folder, file);
    ASSERT_TRUE(result.valid()) << result.reason;
    ASSERT_TRUE(folder.made());
    copyFolder = folder.path();
    const std::string copy = copyFolder + "/resources/lib.so";
    EXPECT_EQ(Target(file), copy);
    EXPECT_EQ(ReadFile(copy + ".sig"), ReadFile(library + ".sig"));
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    ASSERT_EQ(stat((copyFolder + "/resources").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    WriteFile(library, "changed\n");
    EXPECT_EQ(ReadFile(file.DescriptorPath()), "library bytes\n");

    WriteFile(library, "library bytes\n");
    ASSERT_EQ(chmod(root_.Under("M/resources").c_str(), 0755), 0);
    ASSERT_TRUE(VerifiedFile::Open(library, MakerRoot(), folder, file).valid());
    EXPECT_EQ(Target(file), library);
    EXPECT_FALSE(folder.made());
    EXPECT_FALSE(fs::exists(copyFolder)) << "the earlier copy is left";
  }
  EXPECT_TRUE(fs::is_empty(root_.Under("tmp")));
}

}  // namespace
}  // namespace platform
