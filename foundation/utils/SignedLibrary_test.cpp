// A library goes from the build's signing tool, through the codesign stand-in,
// to the loader: only what the maker's chain signed, unchanged, is loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/NativeLibrary.h"
#include "platform/codesign/CodeSignature.h"
#include "testing/TempRoot.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;
using platform::CodeSignature;
using testing_support::TempRoot;

constexpr char kMakerChain[] =
    "Code Signing: Oravo Inc. (QRV01){|}Oravo Code Signing Authority"
    "{|}Oravo Root Certification Authority";

// The answers of the library step that verifies and loads the install library.
enum LoadResult {
  kLoaded = 0,
  kLoadFailed = 1,
  kChainUnreadable = 42,
  kNotTheMaker = 72,
};

// The library step's checks in its order: the chain must be read, name the
// maker, and only then is the library loaded.
LoadResult VerifyAndLoad(const std::string& path, NativeLibrary& library, std::string& chain) {
  if (CryptUtils::GetFileDSCANameChain(path, chain)) return kChainUnreadable;
  if (!CryptUtils::VerifyOravoChainCertificate(chain)) return kNotTheMaker;
  return library.loadLibraryWithPath(path) ? kLoaded : kLoadFailed;
}

enum class Signer { kNone, kMaker, kOtherRoot };

// Runs the build's sign-file on `path`; answers its exit status.
int SignFile(const std::string& path, Signer signer) {
  const bool maker = signer == Signer::kMaker;
  const std::vector<std::string> arguments = {
      "--key", maker ? QUORVANE_TEST_SIGNING_KEY : QUORVANE_OTHER_SIGNING_KEY, "--chain",
      maker ? QUORVANE_TEST_SIGNING_CHAIN : QUORVANE_OTHER_SIGNING_CHAIN, path};
  int status = -1;
  std::string output;
  if (!ChildProcess::Run(QUORVANE_SIGN_FILE_TOOL, arguments, status, &output)) return -1;
  EXPECT_EQ(output, "");
  return status;
}

std::string ReadText(const std::string& path) {
  std::string text, error;
  EXPECT_TRUE(ReadFileContent(path, 1 << 20, text, error)) << error;
  return text;
}

TEST(SignedLibrary, OnlyTheMakersUnchangedSignatureIsLoaded) {
  const struct Case {
    const char* name;
    Signer signer;
    bool changedAfterSigning;
    CodeSignature::Status status;
    LoadResult expected;
  } cases[] = {
      {"maker chain", Signer::kMaker, false, CodeSignature::Status::kValid, kLoaded},
      {"other root claiming the maker's name", Signer::kOtherRoot, false,
       CodeSignature::Status::kUntrusted, kChainUnreadable},
      {"changed after signing", Signer::kMaker, true, CodeSignature::Status::kModified,
       kChainUnreadable},
      {"unsigned", Signer::kNone, false, CodeSignature::Status::kNotSigned, kChainUnreadable},
  };
  const std::string trustedRoot = ReadText(QUORVANE_TEST_ROOT_CERTIFICATE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.InstallMacOSTools();
    const std::string path = root.Under("tmp/kpm/OravoKPM.dylib");
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(QUORVANE_FIXTURE_LIBRARY, path);
    if (c.signer != Signer::kNone) {
      ASSERT_EQ(SignFile(path, c.signer), 0);
    }
    // Appended bytes leave the library loadable: only the signature refuses it.
    if (c.changedAfterSigning) std::ofstream(path, std::ios::binary | std::ios::app) << '\0';
    EXPECT_EQ(CodeSignature::Verify(path, trustedRoot).status, c.status);

    NativeLibrary library;
    std::string chain = "stale";
    EXPECT_EQ(VerifyAndLoad(path, library, chain), c.expected);
    EXPECT_EQ(chain, c.expected == kLoaded ? kMakerChain : "");
    EXPECT_EQ(library.isLoaded(), c.expected == kLoaded);
    StringUtils::PackageVersion version;
    ASSERT_TRUE(FileUtils::GetDynamicLibraryVersion(path, version));
    EXPECT_EQ(std::vector<int64_t>({version.major, version.minor, version.revision, version.build}),
              std::vector<int64_t>({5, 2, 0, 110}));
    if (!library.isLoaded()) continue;
    using Answer = int (*)();
    const auto answer = reinterpret_cast<Answer>(library.getMethodHandle("FixtureLibraryAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
  }
}

}  // namespace
}  // namespace KIVOUtils
