/*
 * Computes digests over Crypto++: setInput stores the text, update feeds it to a hash object made
 * on first use, and final digests once, converts to upper-case hexadecimal unless raw output is
 * set, and caches the result. An error flag stops every later step until reset.
 */
#include "prefs/CryptHash.h"

// Crypto++ declares Weak::MD5 only when this is defined before md5.h is included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <exception>
#include <vector>

#include "prefs/HexConversion.h"

namespace {

constexpr char kBadHash[] = "Bad Hash encrypt";

}  // namespace

CryptHash::CryptHash(CE_HashType type) : type_(type) {}

CryptHash::~CryptHash() = default;

void CryptHash::reset() {
  if (hash_) hash_->Restart();
  error_ = false;
  input_.clear();
  digest_.clear();
  errorText_.clear();
  digestDone_ = false;
  rawOutput_ = 0;
}

void CryptHash::setInput(const std::string& text) {
  if (error_) return;
  if (text.empty()) {
    setError("No plain text specified");
    return;
  }
  input_ = text;
}

void CryptHash::update() {
  if (error_) return;
  try {
    hash().Update(reinterpret_cast<const CryptoPP::byte*>(input_.data()), input_.size());
  } catch (const std::exception& e) {
    setError(e.what());
  }
}

std::string CryptHash::final() {
  if (error_) return errorText_;
  // The cached digest is returned, because calling Final again would digest the restarted, empty
  // state.
  if (digestDone_) return digest_;
  try {
    std::vector<CryptoPP::byte> digest(hash().DigestSize());
    hash().Final(digest.data());
    digest_.assign(digest.begin(), digest.end());
  } catch (const std::exception& e) {
    digest_ = kBadHash;
    setError(e.what());
    return digest_;
  }
  if (rawOutput_ == 0) {
    // Two characters per byte plus the NUL: SHA-256's 32 bytes give 64 characters.
    std::vector<char> hex(digest_.size() * 2 + 1);
    utilCharStr2HexStr(reinterpret_cast<const unsigned char*>(digest_.data()), hex.data(),
                       static_cast<int>(digest_.size()));
    digest_ = hex.data();
  }
  digestDone_ = true;
  return digest_;
}

CryptoPP::HashTransformation& CryptHash::hash() {
  if (!hash_) {
    if (type_ == CE_HASH_MD5) {
      hash_ = std::make_unique<CryptoPP::Weak::MD5>();
    } else {
      hash_ = std::make_unique<CryptoPP::SHA256>();
    }
  }
  return *hash_;
}

void CryptHash::setError(const std::string& text) {
  error_ = true;
  errorText_ = text;
}
