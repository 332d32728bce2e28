#pragma once

#include <memory>
#include <string>

#include "prefs/CryptTypes.h"

namespace CryptoPP {
class HashTransformation;
}

// A SHA-256 or MD5 digest over Crypto++, used in this order: reset, set the
// input, update, final. Once an error is set, later steps do nothing and the
// error text stands; Crypto++ exceptions end as the error text.
class CryptHash {
 public:
  // CE_HASH_MD5 gives MD5; any other type SHA-256. The hash object is made
  // on first use: most engines never hash.
  explicit CryptHash(CE_HashType type);
  ~CryptHash();
  CryptHash(const CryptHash&) = delete;
  CryptHash& operator=(const CryptHash&) = delete;

  // Restarts the digest; clears texts and flags (hexadecimal output).
  void reset();
  // Empty sets "No plain text specified".
  void setInput(const std::string& text);
  void update();
  // The digest as upper-case hexadecimal (raw bytes with rawOutput 1); after
  // a failure "Bad Hash encrypt", with the error set.
  std::string final();

  void setRawOutput(int raw) { rawOutput_ = raw; }
  bool hasError() const { return error_; }
  const std::string& errorText() const { return errorText_; }

 private:
  void setError(const std::string& text);
  CryptoPP::HashTransformation& hash();

  bool error_ = false;
  std::string input_;
  std::string digest_;
  std::string errorText_;
  bool digestDone_ = false;
  int rawOutput_ = 0;
  CE_HashType type_;
  std::unique_ptr<CryptoPP::HashTransformation> hash_;  // null until first used
};
