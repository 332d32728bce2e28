#include "platform/codesign/CodeSignature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utils/testing/TempRoot.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Status = CodeSignature::Status;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The build's certificates (cmake/TestCertificates.cmake).
struct Signer {
  std::string key;
  std::string chain;
};

Signer Maker() {
  return {ReadText(QUORVANE_TEST_SIGNING_KEY), ReadText(QUORVANE_TEST_SIGNING_CHAIN)};
}
Signer Other() {
  return {ReadText(QUORVANE_OTHER_SIGNING_KEY), ReadText(QUORVANE_OTHER_SIGNING_CHAIN)};
}
std::string MakerRoot() { return ReadText(QUORVANE_TEST_ROOT_CERTIFICATE); }

// The first certificate block of a PEM chain.
std::string LeafOnly(const std::string& chain) {
  const std::string end = "-----END CERTIFICATE-----\n";
  return chain.substr(0, chain.find(end) + end.size());
}

void SignWith(const std::string& path, const Signer& signer) {
  std::string error;
  ASSERT_TRUE(CodeSignature::Sign(path, signer.key, signer.chain, error)) << error;
}

const std::vector<std::string> kMakerAuthorities = {"Code Signing: Oravo Inc. (QRV01)",
                                                    "Oravo Code Signing Authority",
                                                    "Oravo Root Certification Authority"};

class CodeSignatureTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, const std::string& contents = "executable\n") {
    const std::string path = root_.Under(name);
    WriteText(path, contents);
    return path;
  }

  // A bundle folder with a main executable, resources and a link.
  std::string MakeBundle() {
    const std::string bundle = root_.Under("Tool.app");
    WriteText(bundle + "/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>\n");
    WriteText(bundle + "/Contents/MacOS/Tool", "main executable\n");
    WriteText(bundle + "/Contents/Resources/strings.txt", "hello\n");
    fs::create_symlink("strings.txt", bundle + "/Contents/Resources/current");
    return bundle;
  }

  testing_support::TempRoot root_;
};

TEST_F(CodeSignatureTest, SignedFileVerifiesWithTheChainLeafFirst) {
  const std::string path = MakeFile("tool");
  SignWith(path, Maker());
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
  SignWith(path, Maker());
  EXPECT_TRUE(CodeSignature::Verify(path, MakerRoot()).valid());
}

TEST_F(CodeSignatureTest, ChainWithoutItsRootStillEndsWithTheTrustedRoot) {
  const std::string path = MakeFile("tool");
  const std::string chain = Maker().chain;
  const std::string withoutRoot = chain.substr(0, chain.rfind("-----BEGIN CERTIFICATE-----"));
  SignWith(path, {Maker().key, withoutRoot});
  const CodeSignature::Verification result = CodeSignature::Verify(path, MakerRoot());
  ASSERT_TRUE(result.valid()) << result.reason;
  EXPECT_EQ(result.authorities, kMakerAuthorities);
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
         SignWith(p, Maker());
         std::ofstream(p, std::ios::app) << "x";
       },
       makerRoot, Status::kModified},
      {"signature of another file",
       [](const std::string& p) {
         const std::string other = p + "-other";
         WriteText(other, "other contents\n");
         SignWith(other, Maker());
         fs::copy_file(other + ".sig", p + ".sig");
       },
       makerRoot, Status::kModified},
      {"other root, leaf claiming the maker's name",
       [](const std::string& p) { SignWith(p, Other()); }, makerRoot, Status::kUntrusted},
      {"maker chain against another trusted root",
       [](const std::string& p) { SignWith(p, Maker()); },
       ReadText(QUORVANE_OTHER_ROOT_CERTIFICATE), Status::kUntrusted},
      {"leaf without its intermediate",
       [](const std::string& p) {
         SignWith(p, {Maker().key, LeafOnly(Maker().chain)});
       },
       makerRoot, Status::kUntrusted},
      {"root key signing code itself",
       [](const std::string& p) {
         const std::string rootKey =
             fs::path(QUORVANE_TEST_ROOT_CERTIFICATE).replace_extension(".key").string();
         SignWith(p, {ReadText(rootKey), ReadText(QUORVANE_TEST_ROOT_CERTIFICATE)});
       },
       makerRoot, Status::kUntrusted},
      {"garbage trusted root", [](const std::string& p) { SignWith(p, Maker()); },
       "not a certificate", Status::kUntrusted},
      {"no signature", [](const std::string&) {}, makerRoot, Status::kNotSigned},
      {"garbage signature file",
       [](const std::string& p) {
         WriteText(p + ".sig", std::string("\x00\xff garbage \x01\n-----BEGIN", 20));
       },
       makerRoot, Status::kMalformed},
      {"signature file too large",
       [](const std::string& p) {
         SignWith(p, Maker());
         std::ofstream(p + ".sig", std::ios::app) << std::string(300 * 1024, '\n');
       },
       makerRoot, Status::kMalformed},
      {"signature file is a folder", [](const std::string& p) { fs::create_directory(p + ".sig"); },
       makerRoot, Status::kMalformed},
      {"chain without a signature block",
       [](const std::string& p) { WriteText(p + ".sig", Maker().chain); }, makerRoot,
       Status::kMalformed},
      {"signed file missing",
       [](const std::string& p) {
         SignWith(p, Maker());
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
  SignWith(path, Maker());
  const std::string good = ReadText(path + ".sig");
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
    WriteText(path + ".sig", damaged[i]);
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
      {"key of another leaf", {Other().key, Maker().chain}, true},
      {"garbage key", {"-----BEGIN PRIVATE KEY-----\nAAAA\n", Maker().chain}, true},
      {"public key instead of private", {Maker().chain, Maker().chain}, true},
      {"empty chain", {Maker().key, ""}, true},
      {"garbage chain", {Maker().key, "certificate"}, true},
      {"missing file", Maker(), false},
  };
  const std::string path = MakeFile("tool");
  SignWith(path, Maker());
  const std::string earlier = ReadText(path + ".sig");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.pathExists ? path : root_.Under("absent");
    std::string error;
    EXPECT_FALSE(CodeSignature::Sign(target, c.signer.key, c.signer.chain, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadText(path + ".sig"), earlier);
  }
  EXPECT_FALSE(fs::exists(root_.Under("absent.sig")));
  EXPECT_TRUE(CodeSignature::Verify(path, MakerRoot()).valid());
}

TEST_F(CodeSignatureTest, SigningAgainReplacesTheSignature) {
  const std::string path = MakeFile("tool");
  SignWith(path, Other());
  SignWith(path, Maker());
  EXPECT_TRUE(CodeSignature::Verify(path, MakerRoot()).valid());
  SignWith(path, Other());
  EXPECT_EQ(CodeSignature::Verify(path, MakerRoot()).status, Status::kUntrusted);
}

TEST_F(CodeSignatureTest, BundleSignatureSealsEveryFileAndLink) {
  const std::string bundle = MakeBundle();
  SignWith(bundle, Maker());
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
       [](const std::string& b) { WriteText(b + "/Contents/MacOS/Tool", "patched\n"); }},
      {"Info.plist changed",
       [](const std::string& b) { WriteText(b + "/Contents/Info.plist", "<plist/>\n"); }},
      {"file added", [](const std::string& b) { WriteText(b + "/Contents/MacOS/extra", ""); }},
      {"file added beside the signature",
       [](const std::string& b) { WriteText(b + "/Contents/_CodeSignature/extra", ""); }},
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
    SignWith(bundle, Maker());
    c.change(bundle);
    EXPECT_EQ(CodeSignature::Verify(bundle, MakerRoot()).status, Status::kModified);
    SignWith(bundle, Maker());
    EXPECT_TRUE(CodeSignature::Verify(bundle, MakerRoot()).valid());
    fs::remove_all(bundle);
  }
}

TEST_F(CodeSignatureTest, BundleWithAPipeCannotBeSealed) {
  const std::string bundle = MakeBundle();
  SignWith(bundle, Maker());
  ASSERT_EQ(mkfifo((bundle + "/Contents/pipe").c_str(), 0600), 0);
  EXPECT_EQ(CodeSignature::Verify(bundle, MakerRoot()).status, Status::kUnreadable);
  std::string error;
  EXPECT_FALSE(CodeSignature::Sign(bundle, Maker().key, Maker().chain, error));
  EXPECT_NE(error.find("pipe"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform
