#pragma once

#include <string>

// AES in CBC mode with PKCS #7 padding over Crypto++. Used in this order:
// reset, set the plain text (encryption) or the cipher text (decryption), set
// the key, then encrypt or decrypt, and test hasError(). Once an error is
// set, later steps do nothing and the error text stands. Without an IV of its
// own the cipher uses the store's fixed 16-byte IV in both directions.
// Crypto++ exceptions end as the error text; nothing is thrown. Decryption
// keys stay expanded in AESDecryptionCache::Shared(), for the process.
class CryptAES {
 public:
  CryptAES();

  // Clears texts, key, IV and flags: hexadecimal output, raw input, fixed IV.
  void reset();
  // The text up to its first NUL; empty (or longer than 256 MiB) sets
  // "No valid Plain String Length".
  void setPlainString(const std::string& plain);
  // The text up to its first NUL; empty (or longer than 256 MiB) sets
  // "No valid Encrypted String Length".
  void setEncryptedString(const std::string& cipher);
  // Raw key bytes; the length must be a non-zero multiple of 8, else the error
  // "No valid Key Length" (AES itself then wants 16, 24 or 32 bytes).
  void setKey(const std::string& key);
  void setIV(const std::string& iv);
  // 0: results as upper-case hexadecimal; 1: raw bytes.
  void setRawOutput(int raw) { rawOutput_ = raw; }
  // 1: the input is raw bytes; 0: hexadecimal text, decoded first.
  void setRawInput(int raw) { rawInput_ = raw; }

  // The result, or the error text after an error. A second encryption without
  // a reset answers the first output.
  std::string encrypt();
  std::string decrypt();

  bool hasError() const { return error_; }
  const std::string& errorText() const { return errorText_; }

  // The fixed IV the store's values are encrypted under.
  static std::string FixedIV();

 private:
  void setError(const std::string& text);
  // The bytes the cipher works on: `text` itself, or decoded from hexadecimal.
  std::string cipherInput(const std::string& text) const;
  // `bytes` as the caller wants them: raw, or hexadecimal.
  bool shapeOutput(std::string& bytes);

  bool error_ = false;
  std::string key_;
  std::string input_;   // plain text to encrypt; decryption's result
  std::string output_;  // encryption's result; cipher text to decrypt
  std::string iv_;
  std::string errorText_;
  bool encryptDone_ = false;
  bool ivSet_ = false;
  int rawOutput_ = 0;
  int rawInput_ = 1;
};
