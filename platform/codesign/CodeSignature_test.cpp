#include "platform/codesign/CodeSignature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/codesign/testing/TestSigners.h"
#include "platform/posix/ScopedFd.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Status = CodeSignature::Status;

using testing_support::MakerSigner;
using testing_support::OtherSigner;
using testing_support::ReadFile;
using testing_support::Signer;
using testing_support::SignWith;
using testing_support::WriteBundle;
using testing_support::WriteFile;

std::string MakerRoot() { return ReadFile(QUORVANE_TEST_ROOT_CERTIFICATE); }

// The first certificate block of a PEM chain.
std::string LeafOnly(const std::string& chain) {
  const std::string end = "-----END CERTIFICATE-----\n";
  return chain.substr(0, chain.find(end) + end.size());
}

const std::vector<std::string> kMakerAuthorities = {"Code Signing: Oravo Inc. (QRV01)",
                                                    "Oravo Code Signing Authority",
                                                    "Oravo Root Certification Authority"};

class CodeSignatureTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, const std::string& contents = "executable\n") {
    const std::string path = root_.Under(name);
    WriteFile(path, contents);
    return path;
  }

  // A bundle folder with a main executable, resources and a link.
  std::string MakeBundle() {
    const std::string bundle = root_.Under("Tool.app");
    WriteBundle(bundle, "<plist version=\"1.0\"><dict/></plist>\n", "Tool", "main executable\n");
    WriteFile(bundle + "/Contents/Resources/strings.txt", "hello\n");
    fs::create_symlink("strings.txt", bundle + "/Contents/Resources/current");
    return bundle;
  }

  testing_support::TempRoot root_;
};

TEST_F(CodeSignatureTest, SignedFileVerifiesWithTheChainLeafFirst) {
  const std::string path = MakeFile("tool");
  SignWith(path, MakerSigner());
  EXPECT_EQ(CodeSignature::SignaturePath(path), path + ".sig");
  EXPECT_TRUE(fs::is_regular_file(path + ".sig"));

  const CodeSignature::Verification result = CodeSignature::Verify(path, MakerRoot());
  ASSERT_TRUE(result.valid()) << result.reason;
  EXPECT_EQ(result.authorities, kMakerAuthorities);
  EXPECT_EQ(result.teamIdentifier, "QRV01");
  EXPECT_TRUE(result.reason.empty());
}

TEST_F(CodeSignatureTest, EmptyFileCanBeSigned) {
  const std::string path = MakeFile("empty", "");
  SignWith(path, MakerSigner());
  EXPECT_TRUE(CodeSignature::Verify(path, MakerRoot()).valid());
}

TEST_F(CodeSignatureTest, ChainWithoutItsRootStillEndsWithTheTrustedRoot) {
  const std::string path = MakeFile("tool");
  const std::string chain = MakerSigner().chain;
  const std::string withoutRoot = chain.substr(0, chain.rfind("-----BEGIN CERTIFICATE-----"));
  SignWith(path, {MakerSigner().key, withoutRoot});
  const CodeSignature::Verification result = CodeSignature::Verify(path, MakerRoot());
  ASSERT_TRUE(result.valid()) << result.reason;
  EXPECT_EQ(result.authorities, kMakerAuthorities);
}

TEST_F(CodeSignatureTest, DescriptorVerifiesTheOpenedFileWhateverBecomesOfItsPath) {
  const std::string path = MakeFile("tool", "signed bytes\n");
  SignWith(path, MakerSigner());
  const std::string signature = CodeSignature::SignaturePath(path);
  ScopedFd opened(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(opened.valid());
  // Another file renamed over the path after opening: the path no longer
  // verifies, the opened file still does, from its start whatever the offset.
  fs::rename(MakeFile("swap", "other bytes\n"), path);
  EXPECT_EQ(CodeSignature::Verify(path, MakerRoot()).status, Status::kModified);
  ASSERT_EQ(lseek(opened.get(), 5, SEEK_SET), 5);
  const CodeSignature::Verification result =
      CodeSignature::VerifyDescriptor(opened.get(), signature, MakerRoot());
  ASSERT_TRUE(result.valid()) << result.reason;
  EXPECT_EQ(result.authorities, kMakerAuthorities);
  EXPECT_EQ(lseek(opened.get(), 0, SEEK_CUR), 5);
}

TEST_F(CodeSignatureTest, DescriptorFailuresNameTheirCause) {
  const std::string path = MakeFile("tool", "signed bytes\n");
  SignWith(path, MakerSigner());
  struct Case {
    const char* name;
    std::string opened;
    std::string signature;
    Status expected;
  };
  const Case cases[] = {
      {"another file", MakeFile("other", "other bytes\n"), path + ".sig", Status::kModified},
      {"no signature", path, root_.Under("none.sig"), Status::kNotSigned},
      {"a folder", root_.path(), path + ".sig", Status::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFd opened(open(c.opened.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened.valid());
    EXPECT_EQ(CodeSignature::VerifyDescriptor(opened.get(), c.signature, MakerRoot()).status,
              c.expected);
  }
}

TEST_F(CodeSignatureTest, FailuresNameTheirCause) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> prepare;
    std::string trustedRoot;
    Status expected;
  };
  const std::string makerRoot = MakerRoot();
  const std::vector<Case> cases = {
      {"changed after signing",
       [](const std::string& p) {
         SignWith(p, MakerSigner());
         std::ofstream(p, std::ios::app) << "x";
       },
       makerRoot, Status::kModified},
      {"signature of another file",
       [](const std::string& p) {
         const std::string other = p + "-other";
         WriteFile(other, "other contents\n");
         SignWith(other, MakerSigner());
         fs::copy_file(other + ".sig", p + ".sig");
       },
       makerRoot, Status::kModified},
      {"other root, leaf claiming the maker's name",
       [](const std::string& p) { SignWith(p, OtherSigner()); }, makerRoot, Status::kUntrusted},
      {"maker chain against another trusted root",
       [](const std::string& p) { SignWith(p, MakerSigner()); },
       ReadFile(QUORVANE_OTHER_ROOT_CERTIFICATE), Status::kUntrusted},
      {"leaf without its intermediate",
       [](const std::string& p) {
         SignWith(p, {MakerSigner().key, LeafOnly(MakerSigner().chain)});
       },
       makerRoot, Status::kUntrusted},
      {"root key signing code itself",
       [](const std::string& p) {
         const std::string rootKey =
             fs::path(QUORVANE_TEST_ROOT_CERTIFICATE).replace_extension(".key").string();
         SignWith(p, {ReadFile(rootKey), ReadFile(QUORVANE_TEST_ROOT_CERTIFICATE)});
       },
       makerRoot, Status::kUntrusted},
      {"garbage trusted root", [](const std::string& p) { SignWith(p, MakerSigner()); },
       "not a certificate", Status::kUntrusted},
      {"no signature", [](const std::string&) {}, makerRoot, Status::kNotSigned},
      {"garbage signature file",
       [](const std::string& p) {
         WriteFile(p + ".sig", std::string("\x00\xff garbage \x01\n-----BEGIN", 20));
       },
       makerRoot, Status::kMalformed},
      {"signature file too large",
       [](const std::string& p) {
         SignWith(p, MakerSigner());
         std::ofstream(p + ".sig", std::ios::app) << std::string(300 * 1024, '\n');
       },
       makerRoot, Status::kMalformed},
      {"signature file is a folder", [](const std::string& p) { fs::create_directory(p + ".sig"); },
       makerRoot, Status::kMalformed},
      {"chain without a signature block",
       [](const std::string& p) { WriteFile(p + ".sig", MakerSigner().chain); }, makerRoot,
       Status::kMalformed},
      {"signed file missing",
       [](const std::string& p) {
         SignWith(p, MakerSigner());
         fs::remove(p);
       },
       makerRoot, Status::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeFile("case");
    c.prepare(path);
    const CodeSignature::Verification result = CodeSignature::Verify(path, c.trustedRoot);
    EXPECT_EQ(result.status, c.expected) << result.reason;
    EXPECT_FALSE(result.reason.empty());
    EXPECT_TRUE(result.authorities.empty());
    fs::remove_all(path + ".sig");
  }
}

TEST_F(CodeSignatureTest, DamagedSignatureFilesNeverVerify) {
  const std::string path = MakeFile("tool");
  SignWith(path, MakerSigner());
  const std::string good = ReadFile(path + ".sig");
  std::vector<std::string> damaged;
  for (size_t length : {size_t{0}, size_t{1}, good.size() / 3, good.size() / 2, good.size() - 40})
    damaged.push_back(good.substr(0, length));
  // One base64 letter changed inside the first certificate and inside the signature.
  for (size_t at : {size_t{100}, good.rfind("-----END CODE SIGNATURE") - 10}) {
    std::string flipped = good;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    damaged.push_back(flipped);
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("variant " + std::to_string(i));
    WriteFile(path + ".sig", damaged[i]);
    EXPECT_FALSE(CodeSignature::Verify(path, MakerRoot()).valid());
  }
}

TEST_F(CodeSignatureTest, SignFailsWithoutTouchingAnEarlierSignature) {
  struct Case {
    std::string name;
    Signer signer;
    bool pathExists;
  };
  const std::vector<Case> cases = {
      {"key of another leaf", {OtherSigner().key, MakerSigner().chain}, true},
      {"garbage key", {"-----BEGIN PRIVATE KEY-----\nAAAA\n", MakerSigner().chain}, true},
      {"public key instead of private", {MakerSigner().chain, MakerSigner().chain}, true},
      {"empty chain", {MakerSigner().key, ""}, true},
      {"garbage chain", {MakerSigner().key, "certificate"}, true},
      {"missing file", MakerSigner(), false},
  };
  const std::string path = MakeFile("tool");
  SignWith(path, MakerSigner());
  const std::string earlier = ReadFile(path + ".sig");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.pathExists ? path : root_.Under("absent");
    std::string error;
    EXPECT_FALSE(CodeSignature::Sign(target, c.signer.key, c.signer.chain, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(path + ".sig"), earlier);
  }
  EXPECT_FALSE(fs::exists(root_.Under("absent.sig")));
  EXPECT_TRUE(CodeSignature::Verify(path, MakerRoot()).valid());
}

TEST_F(CodeSignatureTest, SigningAgainReplacesTheSignature) {
  const std::string path = MakeFile("tool");
  SignWith(path, OtherSigner());
  SignWith(path, MakerSigner());
  EXPECT_TRUE(CodeSignature::Verify(path, MakerRoot()).valid());
  SignWith(path, OtherSigner());
  EXPECT_EQ(CodeSignature::Verify(path, MakerRoot()).status, Status::kUntrusted);
}

TEST_F(CodeSignatureTest, BundleSignatureSealsEveryFileAndLink) {
  const std::string bundle = MakeBundle();
  SignWith(bundle, MakerSigner());
  EXPECT_EQ(CodeSignature::SignaturePath(bundle),
            bundle + "/Contents/_CodeSignature/CodeSignature");
  EXPECT_EQ(CodeSignature::SignaturePath(bundle + "/"), CodeSignature::SignaturePath(bundle));
  const CodeSignature::Verification result = CodeSignature::Verify(bundle, MakerRoot());
  ASSERT_TRUE(result.valid()) << result.reason;
  EXPECT_EQ(result.authorities, kMakerAuthorities);
  EXPECT_TRUE(CodeSignature::Verify(bundle + "/", MakerRoot()).valid());
  // Folders alone are not sealed.
  fs::create_directory(bundle + "/Contents/Empty");
  EXPECT_TRUE(CodeSignature::Verify(bundle, MakerRoot()).valid());
}

TEST_F(CodeSignatureTest, ChangedBundleFails) {
  struct Case {
    std::string name;
    std::function<void(const std::string& bundle)> change;
  };
  const std::vector<Case> cases = {
      {"executable changed",
       [](const std::string& b) { WriteFile(b + "/Contents/MacOS/Tool", "patched\n"); }},
      {"Info.plist changed",
       [](const std::string& b) { WriteFile(b + "/Contents/Info.plist", "<plist/>\n"); }},
      {"file added", [](const std::string& b) { WriteFile(b + "/Contents/MacOS/extra", ""); }},
      {"file added beside the signature",
       [](const std::string& b) { WriteFile(b + "/Contents/_CodeSignature/extra", ""); }},
      {"file removed",
       [](const std::string& b) { fs::remove(b + "/Contents/Resources/strings.txt"); }},
      {"file renamed",
       [](const std::string& b) {
         fs::rename(b + "/Contents/Resources/strings.txt", b + "/Contents/Resources/other.txt");
       }},
      {"link retargeted",
       [](const std::string& b) {
         fs::remove(b + "/Contents/Resources/current");
         fs::create_symlink("../MacOS/Tool", b + "/Contents/Resources/current");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = MakeBundle();
    SignWith(bundle, MakerSigner());
    c.change(bundle);
    EXPECT_EQ(CodeSignature::Verify(bundle, MakerRoot()).status, Status::kModified);
    SignWith(bundle, MakerSigner());
    EXPECT_TRUE(CodeSignature::Verify(bundle, MakerRoot()).valid());
    fs::remove_all(bundle);
  }
}

TEST_F(CodeSignatureTest, BundleWithAPipeCannotBeSealed) {
  const std::string bundle = MakeBundle();
  SignWith(bundle, MakerSigner());
  ASSERT_EQ(mkfifo((bundle + "/Contents/pipe").c_str(), 0600), 0);
  EXPECT_EQ(CodeSignature::Verify(bundle, MakerRoot()).status, Status::kUnreadable);
  std::string error;
  EXPECT_FALSE(CodeSignature::Sign(bundle, MakerSigner().key, MakerSigner().chain, error));
  EXPECT_NE(error.find("pipe"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform
