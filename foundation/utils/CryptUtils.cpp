/*
 * Checks RSA signatures with message recovery against the digest of a buffer or of a sampled file,
 * computes MD5, SHA-1 and SHA-256 digests, and reads a file's code-signing authority chain.
 * CheckSignature refuses incomplete input, has DigestOfInput pick the digest by type, and then has
 * CompareEmbeddedMessage recover the message from the Base64 signature and compare it byte for
 * byte. For files, getFilebuffer reads the chunks ChooseSample picks, and DigestOfFile hashes them
 * and checks the size. GetCANameChain runs the codesign tool twice: once to verify the file, and
 * once, only if the verdict is found, to collect its Authority= lines. The VerifiedFile overloads
 * instead take the chain from an in-process verification of an opened descriptor, and
 * OpenSignedByOravo also requires that chain to name the maker.
 */
#include "foundation/utils/CryptUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// Must be defined before the Crypto++ headers are included, or CryptoPP::Weak::MD5 is not
// declared.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/integer.h>
#include <cryptopp/md5.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "platform/codesign/MakerRootCertificate.h"
#include "platform/posix/RegularFile.h"

namespace KIVOUtils {

namespace {

constexpr char kCodesignTool[] = "/usr/bin/codesign";
// Joins authorities in both chain builders: authorities A, B and C become "A{|}B{|}C".
constexpr char kChainSeparator[] = "{|}";

// The authorities of a valid verification, "{|}"-separated; empty otherwise.
std::string ChainOf(const platform::CodeSignature::Verification& verification) {
  return verification.valid()
             ? StringUtils::CombineStrings(verification.authorities, kChainSeparator)
             : "";
}

// Which bytes of a file getFilebuffer reads: `count` chunks of `chunk`
// bytes, chunk i at i * `stride`.
struct FileSample {
  unsigned long long chunk;
  unsigned long long stride;
  unsigned long long count;
};

FileSample ChooseSample(unsigned long long size) {
  constexpr unsigned long long kMiB = 1048576;
  // Below 1 MiB the whole file is one chunk; a stride equal to the size keeps that chunk at offset
  // 0. A 500-byte file gives {500, 500, 1}.
  if (size < kMiB) return {size, size, 1};
  const unsigned long long stride = size < 10 * kMiB    ? 102400
                                    : size < 100 * kMiB ? 1024000
                                                        : 10240000;
  // The count is floor(size / stride) + 1, so the last chunk may run past the end. For 1,126,500
  // bytes: stride 102,400, count 11 + 1 = 12, and the last chunk starts at 1,126,400 with only 100
  // bytes of file.
  return {4096, stride, size / stride + 1};
}

// Reads up to `length` bytes at `offset`; the end of the file is not an
// error. False on a read error.
bool ReadAt(int fd, unsigned char* out, unsigned long long length, unsigned long long offset) {
  // pread may return fewer bytes than asked, so the loop advances the output, length and offset by
  // what was read until nothing is left.
  while (length > 0) {
    const ssize_t count = pread(fd, out, length, static_cast<off_t>(offset));
    // At end of file the rest of `out` keeps whatever it held; getFilebuffer zero-fills its
    // buffer, so a chunk past the end reads as zeros.
    if (count == 0) return true;
    if (count < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return false;
    }
    out += count;
    length -= static_cast<unsigned long long>(count);
    offset += static_cast<unsigned long long>(count);
  }
  return true;
}

// Raw digest bytes, not hex, so they can be compared directly with the recovered message.
template <typename Hash>
std::string DigestBytes(const unsigned char* data, size_t length) {
  std::string digest(Hash::DIGESTSIZE, '\0');
  Hash().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(&digest[0]), data, length);
  return digest;
}

template <typename Hash>
unsigned DigestIntoArray(const unsigned char* data, unsigned long long length,
                         unsigned char*& digest, unsigned& digestLength) {
  digest = nullptr;
  // Null data with length 0 is accepted and hashes the empty input.
  if (data == nullptr && length != 0) return CryptUtils::kSignatureInputMissing;
  // The extra value-initialized byte leaves a zero after the digest. `digestLength` is written
  // only on success.
  digest = new unsigned char[Hash::DIGESTSIZE + 1]();
  Hash().CalculateDigest(digest, data, static_cast<size_t>(length));
  digestLength = Hash::DIGESTSIZE;
  return 0;
}

// The MD5 of the file's sample; the file's size must be the expected one.
unsigned DigestOfFile(const CryptUtils::CryptData& input, std::string& digest) {
  unsigned long long fileSize = 0;
  unsigned long long sampleLength = 0;
  unsigned char* sample = nullptr;
  const unsigned status = CryptUtils::getFilebuffer(input.filePath, fileSize, sample, sampleLength);
  // Taken into ownership before any return, so the sample is freed on every path.
  const std::unique_ptr<unsigned char[]> owned(sample);
  if (status != 0) return status;
  if (sample == nullptr) return CryptUtils::kSignatureFileUnreadable;
  digest = DigestBytes<CryptoPP::Weak::MD5>(sample, sampleLength);
  // The digest is already filled here, but a size mismatch still answers 5, and CheckSignature
  // then returns it without comparing.
  if (fileSize != input.size) return CryptUtils::kSignatureSizeDiffers;
  return 0;
}

// The digest CheckSignature compares, by the input's type; a result code
// other than 0 when there is none.
unsigned DigestOfInput(const CryptUtils::CryptData& input, std::string& digest) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data.data());
  switch (input.type) {
    case 0:
      return DigestOfFile(input, digest);
    case 1:
    // Types 1 and 3 share the bounds check. With 24 bytes of data, size 25 answers 2; size 10
    // hashes only the first 10 bytes.
    case 3:
      // Never read past the buffer, whatever size the caller gave.
      if (input.size > input.data.size()) return CryptUtils::kSignatureInputMissing;
      digest = input.type == 1 ? DigestBytes<CryptoPP::Weak::MD5>(bytes, input.size)
                               : DigestBytes<CryptoPP::SHA256>(bytes, input.size);
      return 0;
    // Type 2 and every other value end here, before any key is built.
    default:
      // Nothing to compare the embedded message with.
      return CryptUtils::kSignatureInputMissing;
  }
}

// Recovers the message embedded in the signature and compares it with
// `digest`. May throw the library's exceptions.
unsigned CompareEmbeddedMessage(const CryptUtils::CryptData& input, const std::string& digest) {
  CryptoPP::RSA::PublicKey key;
  // The byte arrays are read as unsigned big-endian magnitudes, matching how the key fields are
  // documented.
  key.Initialize(CryptoPP::Integer(input.modulus, static_cast<size_t>(input.modulusLength)),
                 CryptoPP::Integer(input.exponent, static_cast<size_t>(input.exponentLength)));
  std::string signature;
  CryptoPP::StringSource decode(input.signature, true,
                                new CryptoPP::Base64Decoder(new CryptoPP::StringSink(signature)));

  // The scheme must match the signer's (PSSR over SHA-1), or recovery yields no valid coding.
  CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA1>::Verifier verifier(key);
  // Sized to the largest message this key can recover, so RecoverMessage never writes past it.
  CryptoPP::SecByteBlock message(verifier.MaxRecoverableLength());
  const CryptoPP::DecodingResult result = verifier.RecoverMessage(
      message, nullptr, 0, reinterpret_cast<const CryptoPP::byte*>(signature.data()),
      signature.size());
  // A wrong key, a damaged signature or text that decodes to no valid signature answers 3 here
  // rather than throwing.
  if (!result.isValidCoding) return CryptUtils::kSignatureBadCoding;
  // Lengths are compared first, so a signature embedding only the first 8 bytes of a 16-byte
  // digest is rejected. memcmp then reads only as many bytes as both hold.
  const bool same = result.messageLength == digest.size() &&
                    std::memcmp(message.data(), digest.data(), digest.size()) == 0;
  return same ? CryptUtils::kSignatureValid : CryptUtils::kSignatureDigestDiffers;
}

// Runs the codesign tool with `arguments` and collects, from each output
// line holding `marker`, the rest of the line after its first occurrence.
// Nothing when the tool is missing, is a folder or cannot start.
std::vector<std::string> RunCodesign(const std::vector<std::string>& arguments,
                                     const std::string& marker) {
  std::vector<std::string> pieces;
  const std::string tool = RootPath::Map(kCodesignTool);
  bool isDirectory = false;
  // A missing tool or a folder at its path yields no lines, so the caller finds no verdict.
  if (!FileUtils::PathExists(tool, isDirectory) || isDirectory) return pieces;
  pid_t pid = 0;
  int outputFd = -1;
  if (!ChildProcess::Start(tool, arguments, ChildProcess::Output::kCapture, pid, &outputFd))
    return pieces;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string output;
  ChildProcess::ReadToEnd(outputFd, output);
  std::vector<std::string> lines;
  StringUtils::SplitStrings(lines, output, "\n");
  for (const std::string& line : lines) {
    // Only the first occurrence of the marker counts. With marker "Authority=", the line
    // "Authority=Root CA" yields "Root CA".
    const size_t at = line.find(marker);
    if (at != std::string::npos) pieces.push_back(line.substr(at + marker.size()));
  }
  int exitStatus = 0;
  (void)ChildProcess::Wait(pid, exitStatus);  // the output alone decides
  return pieces;
}

}  // namespace

unsigned CryptUtils::CheckSignature(CryptData& input) {
  // These checks run before any digest or key work. Size 0 is refused for every type, files
  // included.
  if (input.modulus == nullptr || input.exponent == nullptr || input.size == 0 ||
      input.signature.empty())
    return kSignatureInputMissing;
  try {
    std::string digest;
    const unsigned status = DigestOfInput(input, digest);
    // 2, 4 and 5 come back here before the key is built.
    if (status != 0) return status;
    return CompareEmbeddedMessage(input, digest);
  } catch (const std::exception&) {
    // CryptoPP::Exception, and allocation failures on absurd key sizes.
    return kSignatureLibraryFailed;
  }
}

unsigned CryptUtils::getFilebuffer(const std::string& path, unsigned long long& fileSize,
                                   unsigned char*& buffer, unsigned long long& bufferLength) {
  // Cleared first, so every failure leaves the caller's pointer null, whatever it held.
  buffer = nullptr;
  // The size and the bytes come from one descriptor of a regular file, so a
  // pipe swapped in is refused, never waited on.
  const platform::ScopedFd fd = platform::OpenRegularFile(path);
  struct stat status {};
  // An empty file is refused like an unreadable one.
  if (!fd.valid() || fstat(fd.get(), &status) != 0 || status.st_size <= 0)
    return kSignatureFileUnreadable;
  const auto size = static_cast<unsigned long long>(status.st_size);
  const FileSample sample = ChooseSample(size);
  // For 1,126,500 bytes this is 4096 × 12 = 49,152.
  const unsigned long long length = sample.chunk * sample.count;
  // nothrow turns an allocation failure into 4. The zero fill supplies the zeros past the end and
  // the trailing zero byte.
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length + 1]());
  if (bytes == nullptr) return kSignatureFileUnreadable;
  bool read = true;
  // Stops at the first failed read.
  for (unsigned long long i = 0; read && i < sample.count; ++i)
    read = ReadAt(fd.get(), bytes.get() + i * sample.chunk, sample.chunk, i * sample.stride);
  if (!read) return kSignatureFileUnreadable;
  // The outputs are written only on success; on failure they keep the caller's values.
  fileSize = size;
  bufferLength = length;
  buffer = bytes.release();
  return 0;
}

unsigned CryptUtils::getHash(const unsigned char* data, unsigned long long length,
                             unsigned char*& digest, unsigned& digestLength) {
  return DigestIntoArray<CryptoPP::Weak::MD5>(data, length, digest, digestLength);
}

unsigned CryptUtils::getSHAHash(const unsigned char* data, unsigned long long length,
                                unsigned char*& digest, unsigned& digestLength) {
  return DigestIntoArray<CryptoPP::SHA256>(data, length, digest, digestLength);
}

std::string CryptUtils::getSHA1Hash(std::string text) {
  std::string hex;
  CryptoPP::SHA1 hash;
  CryptoPP::StringSource digest(
      text, true,
      new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex))));
  return hex;
}

void CryptUtils::GetCANameChain(const std::string& path, std::string& chain) {
  // A missing file leaves `chain` untouched and runs no tool.
  if (!FileUtils::PathExists(path)) return;
  const std::vector<std::string> verification =
      RunCodesign({"--verbose", "--verify", "-R=anchor trusted", path}, path);
  const std::string verdict =
      StringUtils::ToLower(StringUtils::CombineStrings(verification, kChainSeparator));
  if (verdict.find("explicit requirement satisfied") == std::string::npos) return;
  // The separator goes in only after existing text, so "First" becomes "First{|}A{|}B".
  for (const std::string& authority : RunCodesign({"-dvv", path}, "Authority=")) {
    if (!chain.empty()) chain += kChainSeparator;
    chain += authority;
  }
}

bool CryptUtils::GetFileDSCANameChain(const std::string& path, std::string& chain) {
  chain.clear();
  GetCANameChain(path, chain);
  // True means failure: no chain was read.
  return chain.empty();
}

bool CryptUtils::GetVerifiedFileDSCANameChain(const std::string& path, platform::VerifiedFile& file,
                                              std::string& chain) {
  // ChainOf yields an empty chain when verification fails.
  chain = ChainOf(platform::VerifiedFile::Open(path, kMakerRootCertificate, file));
  return chain.empty();
}

bool CryptUtils::GetVerifiedFileDSCANameChain(const std::string& path,
                                              platform::PrivateFolder& beside,
                                              platform::VerifiedFile& file, std::string& chain) {
  chain = ChainOf(platform::VerifiedFile::Open(path, kMakerRootCertificate, beside, file));
  return chain.empty();
}

bool CryptUtils::VerifyOravoChainCertificate(const std::string& chain) {
  std::string names = StringUtils::ToLower(chain);
  // Commas and periods are removed after lowercasing, so "X Systems, Inc." reduces to "x systems
  // inc" before the substring search.
  names.erase(std::remove(names.begin(), names.end(), ','), names.end());
  names.erase(std::remove(names.begin(), names.end(), '.'), names.end());
  for (const char* maker : {"oravo systems incorporated", "oravo systems inc", "oravo inc"})
    if (names.find(maker) != std::string::npos) return true;
  return false;
}

bool CryptUtils::OpenSignedByOravo(const std::string& path, platform::VerifiedFile& file) {
  std::string chain;
  // The negation is needed because the chain reader answers true on failure.
  return !GetVerifiedFileDSCANameChain(path, file, chain) && VerifyOravoChainCertificate(chain);
}

bool CryptUtils::OpenSignedByOravo(const std::string& path, platform::PrivateFolder& beside,
                                   platform::VerifiedFile& file) {
  std::string chain;
  return !GetVerifiedFileDSCANameChain(path, beside, file, chain) &&
         VerifyOravoChainCertificate(chain);
}

}  // namespace KIVOUtils
