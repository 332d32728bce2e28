// Signs a signed configuration file the way the installer checks it:
//   make-signed-config --key <private-key.pem> <C3Config.xml> [<signature-file>]
// The signature file (default: "C3Config.sig" beside the configuration) is
//   <Signature><FileSize>size</FileSize><CheckSum>Base64</CheckSum></Signature>
// where the checksum is an RSA signature with message recovery (PSSR over
// SHA-1) whose embedded message is the MD5 of the file's sample
// (KIVOUtils::CryptUtils::getFilebuffer). The key is an unencrypted PKCS#8 PEM
// RSA key, such as the test key the build makes (certificates/config-maker.key).
// Exit status: 0 signed, 1 failed, 64 bad command line.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileContent.h"

namespace {

// Exit status for every command-line error, returned through Usage; Fail returns 1 instead, for a
// read, key, signing or write failure.
constexpr int kUsageError = 64;
// Upper bound on the key file's size, handed to ReadFileContent.
constexpr size_t kMaxKeySize = 64 * 1024;

// Prints the problem and the synopsis to standard error and gives the status main returns for a
// bad command line.
int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "make-signed-config: %s\n"
               "usage: make-signed-config --key <private-key.pem> <C3Config.xml>"
               " [<signature-file>]\n",
               problem.c_str());
  return kUsageError;
}

int Fail(const std::string& problem) {
  std::fprintf(stderr, "make-signed-config: %s\n", problem.c_str());
  return 1;
}

// The DER bytes between the PEM armour lines.
std::string PemBody(const std::string& pem) {
  // Every line that starts with five dashes is dropped, which removes both the BEGIN and END
  // armour lines; the remaining lines are joined into one Base64 string, so a file without armour
  // is decoded whole.
  std::istringstream lines(pem);
  std::string base64;
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 5, "-----") != 0) base64 += line;
  std::string der;
  // With pumpAll true the whole input is decoded during construction, so der is complete on the
  // next line; the source owns and deletes the decoder and the sink.
  CryptoPP::StringSource decode(base64, true,
                                new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
  return der;
}

bool LoadKey(const std::string& path, CryptoPP::RSA::PrivateKey& key, std::string& error) {
  std::string pem;
  // A failed read returns with the error ReadFileContent reported.
  if (!KIVOUtils::ReadFileContent(path, kMaxKeySize, pem, error)) return false;
  try {
    CryptoPP::ByteQueue queue;
    const std::string der = PemBody(pem);
    // Load reads from a BufferedTransformation, so the DER goes into a ByteQueue, and MessageEnd
    // marks the end of input before decoding starts.
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size());
    queue.MessageEnd();
    // Load expects a PKCS#8 PrivateKeyInfo; Base64 that decodes to something else, or a key of
    // another kind, throws a Crypto++ exception that becomes the error text.
    key.Load(queue);
  } catch (const CryptoPP::Exception& exception) {
    error = path + " holds no PKCS#8 RSA private key: " + exception.what();
    return false;
  }
  return true;
}

// The MD5 of the file's sample and the file's size.
bool SampleDigest(const std::string& path, std::string& digest, unsigned long long& size) {
  unsigned char* sample = nullptr;
  unsigned long long sampleLength = 0;
  if (KIVOUtils::CryptUtils::getFilebuffer(path, size, sample, sampleLength) != 0) return false;
  // Ownership is taken right after success, so the sample is released on every later return,
  // including when getHash fails.
  const std::unique_ptr<unsigned char[]> ownedSample(sample);
  unsigned char* hash = nullptr;
  unsigned hashLength = 0;
  if (KIVOUtils::CryptUtils::getHash(sample, sampleLength, hash, hashLength) != 0) return false;
  const std::unique_ptr<unsigned char[]> ownedHash(hash);
  // The digest holds the hash's raw bytes, hashLength of them, not a hex string.
  digest.assign(reinterpret_cast<const char*>(hash), hashLength);
  return true;
}

bool Sign(const CryptoPP::RSA::PrivateKey& key, const std::string& digest, std::string& base64,
          std::string& error) {
  try {
    CryptoPP::AutoSeededRandomPool random;
    // The digest is the recoverable message, and the non-recoverable part is empty (nullptr, 0),
    // so the verifier gets the hash back out of the signature itself.
    CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA1>::Signer signer(key);
    // The buffer is sized for the largest signature of this message length;
    // SignMessageWithRecovery returns the real length, and only that many bytes are encoded.
    CryptoPP::SecByteBlock signature(signer.MaxSignatureLength(digest.size()));
    const size_t length = signer.SignMessageWithRecovery(
        random, reinterpret_cast<const CryptoPP::byte*>(digest.data()), digest.size(), nullptr, 0,
        signature);
    // Passing false for line breaks gives one unbroken Base64 line, which is the form the CheckSum
    // element holds.
    CryptoPP::StringSource encode(
        signature.data(), length, true,
        new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64), false));
  } catch (const CryptoPP::Exception& exception) {
    error = std::string("cannot sign: ") + exception.what();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyPath;
  std::vector<std::string> operands;
  // The argument after --key is taken even if it begins with a dash, and a repeated --key keeps
  // the last one; any other argument longer than one character that starts with '-' is refused, so
  // a lone "-" counts as an operand.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--key") {
      if (++i == argc) return Usage("--key needs a file");
      keyPath = argv[i];
    } else if (argument.size() > 1 && argument[0] == '-') {
      return Usage("unknown option " + argument);
    } else {
      operands.push_back(argument);
    }
  }
  if (keyPath.empty() || operands.empty() || operands.size() > 2 || operands[0].empty())
    return Usage("expected --key, a configuration file and at most one signature file");
  const std::string& configPath = operands[0];
  // The default name is always C3Config.sig, whatever the configuration file is called. For
  // example, "conf/app.xml" has its last slash at 4 and gives "conf/C3Config.sig", while a bare
  // "app.xml" gives "C3Config.sig" in the working folder.
  const size_t slash = configPath.rfind('/');
  const std::string signaturePath =
      operands.size() == 2
          ? operands[1]
          : (slash == std::string::npos ? "" : configPath.substr(0, slash + 1)) + "C3Config.sig";

  std::string error, digest, checksum;
  unsigned long long size = 0;
  CryptoPP::RSA::PrivateKey key;
  // The steps run as key, digest, signature, then write; the signature file is touched only after
  // the first three succeed.
  if (!LoadKey(keyPath, key, error)) return Fail(error);
  if (!SampleDigest(configPath, digest, size)) return Fail("cannot read " + configPath);
  if (!Sign(key, digest, checksum, error)) return Fail(error);
  // FileSize is the size getFilebuffer reported, written in decimal.
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Signature>\n  <FileSize>" +
                          std::to_string(size) + "</FileSize>\n  <CheckSum>" + checksum +
                          "</CheckSum>\n</Signature>\n";
  if (!KIVOUtils::WriteFileAtomically(signaturePath, xml, error)) return Fail(error);
  return 0;
}
