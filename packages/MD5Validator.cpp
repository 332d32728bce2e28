/*
 * Computes the MD5 digests behind the "TYPE1" validation data through OpenSSL's EVP interface.
 * getSignatureOfData digests a whole buffer in one call, and getSignatureStringOfData turns that
 * result into lower-case hex through getHashValueInHex. digestFromFile streams a given number of
 * bytes from a file descriptor through an incremental digest context. Every failure answers false.
 * digestFromFile also sets errno to 0 when the digest itself fails and to EIO when the file ends
 * early, and otherwise leaves read's errno in place.
 */
#include "packages/MD5Validator.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {

// Large reads keep the digest busy and the system calls few.
constexpr size_t kReadSize = 1024 * 1024;

// OpenSSL's MD5, fetched once for the process (the implicit fetch of each
// digest call costs a lookup).
const EVP_MD* Md5() {
  // The function-local static is initialised once. If the fetch fails it stays null, and every
  // digest call below then answers false.
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}

// Lets unique_ptr free the context on every return path of digestFromFile.
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

MD5Validator::MD5Validator() : ValidatorBase(VALIDATOR_TYPE_MD5, "TYPE1") {}

bool MD5Validator::getSignatureOfData(const unsigned char* data, unsigned size,
                                      unsigned char* digest, unsigned long* digestSize) const {
  unsigned int length = 0;
  // A null data pointer is accepted only with size 0, which digests the empty input.
  if (Md5() == nullptr || digest == nullptr || (data == nullptr && size > 0) ||
      EVP_Digest(data, size, digest, &length, Md5(), nullptr) != 1)
    return false;
  if (digestSize != nullptr) *digestSize = length;
  return true;
}

bool MD5Validator::getSignatureStringOfData(const unsigned char* data, unsigned size,
                                            std::string& digestText) const {
  unsigned char digest[kDigestSize];
  unsigned long digestSize = 0;
  if (!getSignatureOfData(data, size, digest, &digestSize)) {
    PackageLog::Error("", "Failed in calling getSignatureStringOfData");
    return false;
  }
  // Two characters per byte plus the terminator: 2 × 16 + 1 = 33 bytes.
  char hex[2 * kDigestSize + 1];
  if (!getHashValueInHex(digest, kDigestSize, hex, sizeof hex)) {
    PackageLog::Error("", "Failed in calling getHashValueInHex");
    return false;
  }
  digestText = hex;
  return true;
}

bool MD5Validator::digestFromFile(int fd, uint64_t length, std::string& digestText) {
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (Md5() == nullptr || context == nullptr ||
      EVP_DigestInit_ex(context.get(), Md5(), nullptr) != 1) {
    // errno 0 keeps a digest failure apart from a read failure, whose errno is left as read set
    // it.
    errno = 0;
    return false;
  }
  // The 1 MiB buffer is allocated on first use and kept for later calls.
  if (readBuffer_.empty()) readBuffer_.resize(kReadSize);
  for (uint64_t left = length; left > 0;) {
    // Reads at most what is left, so the digest stops exactly at the segment's last byte. For
    // example, a length of 5 asks read for 5 bytes, not a megabyte.
    const ssize_t count =
        read(fd, readBuffer_.data(), static_cast<size_t>(std::min<uint64_t>(left, kReadSize)));
    // The read was interrupted by a signal, so it is retried.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = EIO;  // the file ended before the segment did
      return false;
    }
    if (EVP_DigestUpdate(context.get(), readBuffer_.data(), static_cast<size_t>(count)) != 1) {
      errno = 0;
      return false;
    }
    left -= static_cast<uint64_t>(count);
  }
  unsigned char digest[kDigestSize];
  unsigned int digestLength = 0;
  char hex[2 * kDigestSize + 1];
  // Requiring 16 bytes from the final step ensures the hex conversion reads only digest bytes that
  // were actually written.
  if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1 ||
      digestLength != kDigestSize || !getHashValueInHex(digest, kDigestSize, hex, sizeof hex)) {
    errno = 0;
    return false;
  }
  digestText = hex;
  return true;
}

}  // namespace oravo::PackageDownloadManager
