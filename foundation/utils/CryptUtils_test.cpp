/*
 * Tests CryptUtils with generated RSA keys, files written below a temporary root and a shell
 * script installed at the codesign tool's path. The signature tests share one signing key and one
 * other key per suite and check each result code for buffer and file input. Sparse files marked at
 * chunk edges check the sampled layout of getFilebuffer against the size table. Known digests
 * check getHash, getSHAHash and getSHA1Hash. Other tests cover the maker-name match, the
 * codesign-based chain, and the chain read from a descriptor verified against test signers.
 */
#include "foundation/utils/CryptUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Needed before the Crypto++ headers for CryptoPP::Weak::MD5.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

using testing_support::TempRoot;

std::string Hex(const unsigned char* bytes, size_t length) {
  std::string hex;
  // The false argument makes the encoder emit lower-case hex, matching the expected strings below.
  CryptoPP::StringSource(bytes, length, true,
                         new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
  return hex;
}

// Raw digest bytes, the message a signature embeds.
template <typename Hash>
std::string DigestOf(const std::string& data) {
  std::string digest(Hash::DIGESTSIZE, '\0');
  Hash().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(&digest[0]),
                         reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
  return digest;
}

// Minimal unsigned big-endian bytes, the form CheckSignature reads for the modulus and exponent.
std::string Encode(const CryptoPP::Integer& value) {
  std::string bytes(value.MinEncodedSize(), '\0');
  value.Encode(reinterpret_cast<CryptoPP::byte*>(&bytes[0]), bytes.size());
  return bytes;
}

struct TestKey {
  CryptoPP::RSA::PrivateKey key;
  std::string modulus;
  std::string exponent;
};

class CryptUtilsSignatureTest : public ::testing::Test {
 protected:
  // Key generation is slow: one signing key and one other key per suite.
  static void SetUpTestSuite() {
    // Held in static pointers so every test of the suite reuses the same keys; TearDownTestSuite
    // frees them.
    signing_ = new TestKey(MakeKey());
    other_ = new TestKey(MakeKey());
  }
  static void TearDownTestSuite() {
    delete signing_;
    delete other_;
    signing_ = other_ = nullptr;
  }

  static TestKey MakeKey() {
    CryptoPP::AutoSeededRandomPool random;
    TestKey made;
    // 1024 bits leaves room for a recoverable 32-byte SHA-256 digest, as the SHA-256 case shows.
    made.key.GenerateRandomWithKeySize(random, 1024);
    made.modulus = Encode(made.key.GetModulus());
    made.exponent = Encode(made.key.GetPublicExponent());
    return made;
  }

  // A Base64 signature with `message` embedded for recovery.
  static std::string Sign(const TestKey& key, const std::string& message) {
    CryptoPP::AutoSeededRandomPool random;
    // The same PSSR-over-SHA-1 scheme CompareEmbeddedMessage verifies with.
    CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA1>::Signer signer(key.key);
    CryptoPP::SecByteBlock signature(signer.MaxSignatureLength());
    // Returns the actual length; only that many bytes of the buffer are encoded.
    const size_t length = signer.SignMessageWithRecovery(
        random, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(), nullptr, 0,
        signature);
    std::string text;
    CryptoPP::StringSource(signature, length, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text)));
    return text;
  }

  // Input checked against the signing key's public half.
  CryptUtils::CryptData Input(uint32_t type, const std::string& data, uint64_t size,
                              const std::string& signature) const {
    CryptUtils::CryptData input;
    input.type = type;
    input.data = data;
    input.size = size;
    // Pointers into the suite's static strings: CryptData does not own them, and they stay valid
    // until the suite ends.
    input.modulus = reinterpret_cast<const unsigned char*>(signing_->modulus.data());
    input.modulusLength = signing_->modulus.size();
    input.exponent = reinterpret_cast<const unsigned char*>(signing_->exponent.data());
    input.exponentLength = signing_->exponent.size();
    input.signature = signature;
    return input;
  }

  std::string WriteFile(const std::string& name, const std::string& content) const {
    const std::string path = root.Under(name);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete on return.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static TestKey* signing_;
  static TestKey* other_;
  TempRoot root;
};

TestKey* CryptUtilsSignatureTest::signing_ = nullptr;
TestKey* CryptUtilsSignatureTest::other_ = nullptr;

TEST_F(CryptUtilsSignatureTest, BufferSignaturesByType) {
  const std::string data = "configuration bytes\n<x/>";
  const std::string head = data.substr(0, 10);
  const std::string md5 = DigestOf<CryptoPP::Weak::MD5>(data);
  const std::string sha256 = DigestOf<CryptoPP::SHA256>(data);
  // Reused by several cases: correct for type 1, the wrong digest for type 3, and the base of the
  // damaged case.
  const std::string valid = Sign(*signing_, md5);
  const struct Case {
    const char* name;
    CryptUtils::CryptData input;
    unsigned expected;
  } cases[] = {
      {"MD5 of the data", Input(1, data, data.size(), valid), 0},
      {"SHA-256 of the data", Input(3, data, data.size(), Sign(*signing_, sha256)), 0},
      {"MD5 of the first bytes",
       Input(1, data, head.size(), Sign(*signing_, DigestOf<CryptoPP::Weak::MD5>(head))), 0},
      {"SHA-256 expected, MD5 signed", Input(3, data, data.size(), valid), 6},
      {"leading part of the digest", Input(1, data, data.size(), Sign(*signing_, md5.substr(0, 8))),
       6},
      {"digest of other data",
       Input(1, data, data.size(), Sign(*signing_, DigestOf<CryptoPP::Weak::MD5>("other"))), 6},
      {"signed by another key", Input(1, data, data.size(), Sign(*other_, md5)), 3},
      {"signature damaged", Input(1, data, data.size(), "AAAA" + valid.substr(4)), 3},
      {"signature not Base64 at all", Input(1, data, data.size(), "!!!!"), 3},
      {"size beyond the data", Input(1, data, data.size() + 1, valid), 2},
      {"unknown type, empty message signed", Input(2, data, data.size(), Sign(*signing_, "")), 2},
  };
  // Each case is copied because CheckSignature takes a non-const reference and the array is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CryptUtils::CheckSignature(c.input), c.expected);
  }
}

TEST_F(CryptUtilsSignatureTest, MissingInputAnswers2) {
  const std::string data = "abc";
  const std::string signature = Sign(*signing_, DigestOf<CryptoPP::Weak::MD5>(data));
  // Each case breaks one precondition of CheckSignature, so nothing is hashed or recovered.
  CryptUtils::CryptData noModulus = Input(1, data, 3, signature);
  noModulus.modulus = nullptr;
  CryptUtils::CryptData noExponent = Input(1, data, 3, signature);
  noExponent.exponent = nullptr;
  const struct Case {
    const char* name;
    CryptUtils::CryptData input;
  } cases[] = {
      {"no modulus", noModulus},
      {"no exponent", noExponent},
      {"size zero", Input(1, data, 0, signature)},
      {"no signature", Input(1, data, 3, "")},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CryptUtils::CheckSignature(c.input), CryptUtils::kSignatureInputMissing);
  }
}

TEST_F(CryptUtilsSignatureTest, UnusableKeyAnswersLibraryFailure) {
  const std::string data = "abc";
  CryptUtils::CryptData input =
      Input(1, data, 3, Sign(*signing_, DigestOf<CryptoPP::Weak::MD5>(data)));
  // A key built from these bytes makes the library throw, which CheckSignature's catch turns into
  // 1.
  const unsigned char evenModulus[] = {0x10, 0x00};
  const unsigned char exponent[] = {0x03};
  input.modulus = evenModulus;
  input.modulusLength = sizeof evenModulus;
  input.exponent = exponent;
  input.exponentLength = sizeof exponent;
  EXPECT_EQ(CryptUtils::CheckSignature(input), CryptUtils::kSignatureLibraryFailed);
}

TEST_F(CryptUtilsSignatureTest, FileSignaturesBySampledDigest) {
  const std::string content = "a data file that is digested whole\n";
  const std::string path = WriteFile("data.xml", content);
  const std::string empty = WriteFile("empty.xml", "");
  // The file is under 1 MiB, so its sample is the whole content and its MD5 is the signed message.
  const std::string signature = Sign(*signing_, DigestOf<CryptoPP::Weak::MD5>(content));
  const struct Case {
    const char* name;
    std::string path;
    uint64_t size;
    unsigned expected;
  } cases[] = {
      {"valid", path, content.size(), 0},
      {"size differs", path, content.size() + 1, 5},
      {"missing file", root.Under("missing.xml"), content.size(), 4},
      {"empty file", empty, 1, 4},
      {"folder", root.Under("tmp"), content.size(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Type 0 ignores `data`; `size` is the expected file size.
    CryptUtils::CryptData input = Input(0, "", c.size, signature);
    input.filePath = c.path;
    EXPECT_EQ(CryptUtils::CheckSignature(input), c.expected);
  }
}

// A sparse file of `size` bytes holding the byte 1 + (n % 250) at each
// offset n of `marks`.
std::string SparseFile(const std::string& path, unsigned long long size,
                       const std::vector<unsigned long long>& marks) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  // Extending with ftruncate leaves a sparse file of zeros, so even 100 MiB is cheap to create.
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (unsigned long long mark : marks) {
    // Never zero, so a mark is always told apart from the zero fill. Mark 102,399 is written as 1
    // + 149 = 150.
    const unsigned char byte = static_cast<unsigned char>(1 + mark % 250);
    EXPECT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>(mark)), 1);
  }
  close(fd);
  return path;
}

TEST(CryptUtilsFileSample, ChunksFollowTheSizeTable) {
  const struct Case {
    const char* name;
    unsigned long long size;
    unsigned long long chunk;
    unsigned long long stride;
    unsigned long long count;
  } cases[] = {
      {"just below 1 MiB: whole", 1048575, 1048575, 1048575, 1},
      {"1 MiB", 1048576, 4096, 102400, 11},
      {"last chunk past the end", 1126400 + 100, 4096, 102400, 12},
      {"just below 10 MiB", 10485759, 4096, 102400, 103},
      {"10 MiB", 10485760, 4096, 1024000, 11},
      {"100 MiB", 104857600, 4096, 10240000, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // Marks at each chunk's edges and just outside them, and at the file's end.
    std::vector<unsigned long long> marks = {c.size - 1};
    for (unsigned long long i = 0; i < c.count; ++i) {
      for (long long delta :
           {-1LL, 0LL, 1LL, static_cast<long long>(c.chunk) - 1, static_cast<long long>(c.chunk)}) {
        const long long at = static_cast<long long>(i * c.stride) + delta;
        // Offsets before the file or past its end are skipped.
        if (at >= 0 && static_cast<unsigned long long>(at) < c.size) marks.push_back(at);
      }
    }
    const std::string path = SparseFile(root.Under("sample.bin"), c.size, marks);
    // The expectation is built independently of ChooseSample: zeros everywhere except marks that
    // fall inside a chunk.
    std::vector<unsigned char> expected(c.chunk * c.count, 0);
    for (unsigned long long mark : marks) {
      for (unsigned long long i = 0; i < c.count; ++i) {
        // A mark lands in chunk i only if it lies within that chunk's `chunk` bytes from i ×
        // stride.
        if (mark >= i * c.stride && mark < i * c.stride + c.chunk)
          expected[i * c.chunk + (mark - i * c.stride)] =
              static_cast<unsigned char>(1 + mark % 250);
      }
    }

    unsigned long long fileSize = 0;
    unsigned long long length = 0;
    unsigned char* buffer = nullptr;
    ASSERT_EQ(CryptUtils::getFilebuffer(path, fileSize, buffer, length), 0u);
    const std::unique_ptr<unsigned char[]> owned(buffer);
    EXPECT_EQ(fileSize, c.size);
    ASSERT_EQ(length, c.chunk * c.count);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer));
    // The extra byte past the sample is the zero terminator getFilebuffer allocates.
    EXPECT_EQ(buffer[length], 0);
  }
}

TEST(CryptUtilsFileSample, UnreadableFilesAnswer4) {
  TempRoot root;
  std::ofstream(root.Under("empty")).close();
  // An empty file, a missing path, and "tmp" below the root, which TempRoot is taken to hold as a
  // folder; each must answer 4.
  for (const std::string& path : {root.Under("empty"), root.Under("missing"), root.Under("tmp")}) {
    SCOPED_TRACE(path);
    unsigned long long fileSize = 7;
    unsigned long long length = 7;
    // Pre-set to a non-null address to prove that failure resets it; fileSize and length are not
    // checked.
    unsigned char* buffer = reinterpret_cast<unsigned char*>(&fileSize);
    EXPECT_EQ(CryptUtils::getFilebuffer(path, fileSize, buffer, length), 4u);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST(CryptUtilsDigests, KnownVectors) {
  const auto* abc = reinterpret_cast<const unsigned char*>("abc");
  unsigned char* digest = nullptr;
  unsigned length = 0;
  ASSERT_EQ(CryptUtils::getHash(abc, 3, digest, length), 0u);
  std::unique_ptr<unsigned char[]> md5(digest);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(Hex(digest, length), "900150983cd24fb0d6963f7d28e17f72");
  // The byte after the 16-byte digest is zero.
  EXPECT_EQ(digest[16], 0);

  // Reuses `digest`; the MD5 array stays owned by `md5`.
  ASSERT_EQ(CryptUtils::getSHAHash(abc, 3, digest, length), 0u);
  std::unique_ptr<unsigned char[]> sha(digest);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(Hex(digest, length),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest[32], 0);

  // Upper-case hex, as CryptoPP's HexEncoder emits by default.
  EXPECT_EQ(CryptUtils::getSHA1Hash("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(CryptUtils::getSHA1Hash(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(CryptUtilsDigests, NullDataWithALengthIsRefused) {
  // A non-null value proves that refusal clears the pointer.
  unsigned char* digest = reinterpret_cast<unsigned char*>(1);
  unsigned length = 0;
  EXPECT_EQ(CryptUtils::getHash(nullptr, 4, digest, length), 2u);
  EXPECT_EQ(digest, nullptr);
  // Null data with length 0 is allowed and hashes the empty input.
  ASSERT_EQ(CryptUtils::getHash(nullptr, 0, digest, length), 0u);
  std::unique_ptr<unsigned char[]> owned(digest);
  EXPECT_EQ(Hex(digest, length), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CryptUtilsMaker, ChainMustNameTheMaker) {
  const struct Case {
    const char* chain;
    bool expected;
  } cases[] = {
      {"Developer ID Application: Oravo Inc. (TEAM1){|}Developer ID Certification Authority", true},
      {"Developer ID Application: Oravo Systems, Inc. (TEAM1)", true},
      {"ORAVO SYSTEMS INCORPORATED", true},
      {"Developer ID Application: Oravo Labs (TEAM2)", false},
      {"Oravo", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    EXPECT_EQ(CryptUtils::VerifyOravoChainCertificate(c.chain), c.expected);
  }
}

// The three Authority lines of the script below, joined with the separator.
constexpr char kMakerChain[] =
    "Developer ID Application: Oravo Inc. (TEAM1){|}Developer ID Certification Authority{|}Root CA";

// Writes a stand-in for "/usr/bin/codesign" below the root that answers as
// the real tool does for a signed file, with `verdict` as its last
// verification line ("$4" is the file's path). Other arguments exit 2.
void InstallFakeCodesign(const TempRoot& root, const std::string& verdict) {
  const std::string tool = root.Under("usr/bin/codesign");
  std::filesystem::create_directories(root.Under("usr/bin"));
  // Verification lines go to stderr, but one Authority line goes to stdout, so the chain is
  // complete only if both streams are captured. Because "$4" lies inside double quotes in the
  // echo, the shell expands it to the file's path.
  std::ofstream(tool) << "#!/bin/sh\n"
                         "if [ $# -eq 4 ] && [ \"$1\" = --verbose ] && [ \"$2\" = --verify ] &&\n"
                         "   [ \"$3\" = \"-R=anchor trusted\" ]; then\n"
                         "  echo \"$4: valid on disk\" >&2\n"
                         "  echo \"$4: satisfies its Designated Requirement\" >&2\n"
                         "  echo \""
                      << verdict
                      << "\" >&2\n"
                         "elif [ $# -eq 2 ] && [ \"$1\" = -dvv ]; then\n"
                         "  echo \"Executable=$2\" >&2\n"
                         "  echo \"Authority=Developer ID Application: Oravo Inc. (TEAM1)\" >&2\n"
                         "  echo \"Authority=Developer ID Certification Authority\"\n"
                         "  echo \"Authority=Root CA\" >&2\n"
                         "else\n"
                         "  exit 2\n"
                         "fi\n";
  // Makes the script executable so ChildProcess can start it.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
}

class CryptUtilsChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root.Under("Applications/Oravo App"));
    std::ofstream(library) << "library";
  }

  TempRoot root;
  // Declared after `root`, so `root` is built first and Under can be called here.
  const std::string library = root.Under("Applications/Oravo App/kpm.dylib");
};

// The verdict line must name the file and contain the phrase in any case; the other lines the
// script prints never contain the phrase.
TEST_F(CryptUtilsChainTest, ChainIsReadOnlyWhenTheExplicitRequirementIsSatisfied) {
  const struct Case {
    const char* name;
    std::string verdict;
    std::string chain;
  } cases[] = {
      {"satisfied", "$4: explicit requirement satisfied", kMakerChain},
      {"satisfied, upper case", "$4: EXPLICIT REQUIREMENT SATISFIED", kMakerChain},
      {"not satisfied",
       "$4: test-requirement: code failed to satisfy specified code requirement(s)", ""},
      {"satisfied on a line without the path", "elsewhere: explicit requirement satisfied", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFakeCodesign(root, c.verdict);
    // GetFileDSCANameChain must clear the stale value even when no chain is read.
    std::string chain = "stale";
    EXPECT_EQ(CryptUtils::GetFileDSCANameChain(library, chain), c.chain.empty());
    EXPECT_EQ(chain, c.chain);
  }
}

TEST_F(CryptUtilsChainTest, ChainIsAppendedToWhatTheCallerHolds) {
  InstallFakeCodesign(root, "$4: explicit requirement satisfied");
  std::string chain = "First";
  CryptUtils::GetCANameChain(library, chain);
  // The caller's text is kept and joined to the tool's chain with the separator.
  EXPECT_EQ(chain, std::string("First{|}") + kMakerChain);
  EXPECT_TRUE(CryptUtils::VerifyOravoChainCertificate(chain));
}

TEST_F(CryptUtilsChainTest, NoToolOrNoFileGivesNoChain) {
  const struct Case {
    const char* name;
    bool folderAsTool;
    bool fileMissing;
  } cases[] = {
      {"tool missing", false, false},
      {"tool is a folder", true, false},
      {"file missing", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root with no tool unless the case installs one; `library` stays under the fixture's
    // root.
    TempRoot caseRoot;
    if (c.folderAsTool) std::filesystem::create_directories(caseRoot.Under("usr/bin/codesign"));
    // The tool is present here, so only the missing file stops the chain, before any tool runs.
    if (c.fileMissing) InstallFakeCodesign(caseRoot, "$4: explicit requirement satisfied");
    const std::string path = c.fileMissing ? caseRoot.Under("missing.dylib") : library;
    std::string chain = "stale";
    EXPECT_TRUE(CryptUtils::GetFileDSCANameChain(path, chain));
    EXPECT_EQ(chain, "");
  }
}

// The chain of code that is then used comes from the file opened and
// verified in-process: no codesign tool is asked, nothing is read through a link.
TEST(CryptUtilsVerifiedFile, ChainIsReadFromTheVerifiedDescriptor) {
  using testing_support::Signer;
  // A signer under the maker root with the maker's name, one under the same root with another
  // company's name, and one under another root.
  const Signer maker = testing_support::MakerSigner();
  const Signer partner = testing_support::PartnerSigner();
  const Signer other = testing_support::OtherSigner();
  const struct Case {
    const char* name;
    const Signer* signer;  // nullptr: unsigned
    bool throughLink;
    bool tampered;
    const char* chain;
  } cases[] = {
      {"the maker's", &maker, false, false,
       "Code Signing: Oravo Inc. (QRV01){|}Oravo Code Signing Authority{|}"
       "Oravo Root Certification Authority"},
      {"another company's under the maker root", &partner, false, false, "partner"},
      {"another root", &other, false, false, ""},
      {"unsigned", nullptr, false, false, ""},
      {"changed after signing", &maker, false, true, ""},
      {"a link to the maker's", &maker, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string signedPath = root.Under("M/lib.dylib");
    testing_support::WriteFile(signedPath, "library bytes");
    if (c.signer != nullptr) testing_support::SignWith(signedPath, *c.signer);
    // Appending after signing changes the bytes the signature covers.
    if (c.tampered) std::ofstream(signedPath, std::ios::app) << "changed";
    std::string path = signedPath;
    if (c.throughLink) {
      path = root.Under("M/link.dylib");
      std::filesystem::create_symlink(signedPath, path);
      // The signature is copied beside the link, so only the link itself causes the refusal.
      std::filesystem::copy_file(signedPath + ".sig", path + ".sig");
    }
    platform::VerifiedFile file;
    std::string chain = "stale";
    const bool none = CryptUtils::GetVerifiedFileDSCANameChain(path, file, chain);
    // An empty expected chain means the call answers true, as it does on failure.
    EXPECT_EQ(none, *c.chain == '\0');
    // `file` holds a descriptor only when a chain was read.
    EXPECT_EQ(file.valid(), !none);
    // The partner's chain text is not fixed here; it only must not name the maker.
    if (std::string(c.chain) == "partner") {
      EXPECT_FALSE(CryptUtils::VerifyOravoChainCertificate(chain));
    } else {
      EXPECT_EQ(chain, c.chain);
    }
  }
}

}  // namespace
}  // namespace KIVOUtils
