#pragma once

#include <cstdint>
#include <string>

#include "platform/codesign/VerifiedFile.h"

namespace KIVOUtils {

// Integrity checks and digests: signatures with message recovery over data
// files and buffers, the code-signing authority chain of a file, MD5, SHA-1
// and SHA-256. No shared state: every operation is safe on any thread.
class CryptUtils {
 public:
  // The input of CheckSignature, filled by the caller, who owns the key bytes.
  struct CryptData {
    // 0: the file at `filePath`, sampled, MD5; 1: `data`, MD5; 3: `data`, SHA-256.
    uint32_t type = 0;
    std::string filePath;
    std::string data;
    // Type 0: the file's expected size; types 1 and 3: how many leading bytes
    // of `data` are digested.
    uint64_t size = 0;
    const unsigned char* modulus = nullptr;  // unsigned big-endian
    uint64_t modulusLength = 0;
    const unsigned char* exponent = nullptr;  // unsigned big-endian
    uint64_t exponentLength = 0;
    std::string signature;  // Base64
  };

  // The answers of CheckSignature.
  enum SignatureResult : unsigned {
    kSignatureValid = 0,
    kSignatureLibraryFailed = 1,
    kSignatureInputMissing = 2,  // also: `size` beyond `data`, or an unknown type
    kSignatureBadCoding = 3,
    kSignatureFileUnreadable = 4,
    kSignatureSizeDiffers = 5,
    kSignatureDigestDiffers = 6,
  };

  // RSA with PSSR message recovery over SHA-1: the embedded message must be
  // the digest of the data the type names. One of SignatureResult.
  [[nodiscard]] static unsigned CheckSignature(CryptData& input);

  // Reads the file's sample: 1 chunk of the whole file below 1 MiB, else
  // 4096-byte chunks every 102,400 bytes (below 10 MiB), 1,024,000 bytes
  // (below 100 MiB) or 10,240,000 bytes, floor(size / stride) + 1 of them,
  // zeros past the end. On 0, `buffer` is a new[] array of `bufferLength` + 1
  // bytes the caller delete[]s. 4 (and `buffer` null) when the file cannot be
  // examined, opened or read, or is empty.
  [[nodiscard]] static unsigned getFilebuffer(const std::string& path, unsigned long long& fileSize,
                                              unsigned char*& buffer,
                                              unsigned long long& bufferLength);
  // MD5 (16 bytes) and SHA-256 (32 bytes) of the bytes into a new[] array one
  // byte longer, zero-terminated, the caller delete[]s. 0; 2 (and `digest`
  // null) for null data with a non-zero length.
  [[nodiscard]] static unsigned getHash(const unsigned char* data, unsigned long long length,
                                        unsigned char*& digest, unsigned& digestLength);
  [[nodiscard]] static unsigned getSHAHash(const unsigned char* data, unsigned long long length,
                                           unsigned char*& digest, unsigned& digestLength);
  // SHA-1 of the text as 40 upper-case hexadecimal digits.
  static std::string getSHA1Hash(std::string text);

  // Appends the file's code-signing authorities, "{|}"-separated, to `chain`,
  // when "/usr/bin/codesign" verifies the file against an explicit
  // requirement. Blocks while the tool runs.
  static void GetCANameChain(const std::string& path, std::string& chain);
  // Empties `chain` and reads it. True when no chain could be read: callers
  // treat true as failure.
  [[nodiscard]] static bool GetFileDSCANameChain(const std::string& path, std::string& chain);
  // The same for code that is then loaded or run: opens `path` into `file`
  // and reads the chain of the signature verified, against the maker's root
  // built into this program, over the bytes of that descriptor
  // (platform::VerifiedFile). Use `file`, never `path`, afterwards: what was
  // verified is then what is used. True, `chain` empty and `file` holding
  // nothing, when no chain could be read.
  [[nodiscard]] static bool GetVerifiedFileDSCANameChain(const std::string& path,
                                                         platform::VerifiedFile& file,
                                                         std::string& chain);
  // The same for a program or library that finds what lies beside it (its
  // signature): a private copy, where one is needed, is made with its
  // signature in `beside`, which must outlive every use of `file`.
  [[nodiscard]] static bool GetVerifiedFileDSCANameChain(const std::string& path,
                                                         platform::PrivateFolder& beside,
                                                         platform::VerifiedFile& file,
                                                         std::string& chain);
  // True when the chain names the maker.
  static bool VerifyOravoChainCertificate(const std::string& chain);
  // The two above for code about to be loaded or run: true when `path`,
  // opened into `file`, carries the maker's signature over the descriptor's
  // bytes. Use `file` afterwards, never `path`.
  [[nodiscard]] static bool OpenSignedByOravo(const std::string& path,
                                              platform::VerifiedFile& file);
  // The same, copying into `beside` as GetVerifiedFileDSCANameChain does.
  [[nodiscard]] static bool OpenSignedByOravo(const std::string& path,
                                              platform::PrivateFolder& beside,
                                              platform::VerifiedFile& file);
};

}  // namespace KIVOUtils
