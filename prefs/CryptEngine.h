#pragma once

#include <string>
#include <vector>

#include "prefs/CryptAES.h"
#include "prefs/CryptHash.h"
#include "prefs/CryptTypes.h"

// Turns a preferences value into the upper-case hexadecimal AES text the store
// keeps, and back; also gives hexadecimal SHA-256 and MD5 digests. An engine
// serves one value on one thread: created, initialised with a key, used,
// destroyed. Failures are CE_Result codes, logged at WARN under
// "CryptEngine"; nothing is thrown.
class CryptEngine {
 public:
  // Stores the type and key unchanged; not initialised.
  CryptEngine(CE_EncryptionType type, const std::string& key);

  // The default type becomes AES; a non-empty key replaces the engine's. With
  // no key at all the default key is derived (false when that fails).
  [[nodiscard]] bool initialize(CE_EncryptionType type, const std::string& key);
  // On CE_SUCCESS `out` is the cipher text; on CE_NOT_AES the plain text;
  // otherwise untouched. Only the text up to its first NUL is encrypted.
  [[nodiscard]] int encrypt(const std::string& plain, std::string& out);
  // On CE_SUCCESS `out` is the plain text; on CE_NOT_AES the input; otherwise
  // untouched. Lower-case hexadecimal does not decode.
  [[nodiscard]] int decrypt(const std::string& cipher, std::string& out);
  // 0 and the digest as upper-case hexadecimal; 1 when the text is refused or
  // the type is unsupported (`out` untouched); 4 when the digest fails (`out`
  // is "Bad Hash encrypt").
  int getHashStringForType(CE_HashType type, const std::string& text, std::string& out);

  // Key derivation from the machine and the console user (KeyDerivation.cpp).
  // Each answers true and a 32-byte key, or false (logged) and `key` as it was.
  // `engine` lends its SHA-256 hasher and must not be null.
  static bool GenerateHDSerialList();  // true when the serial list holds an entry
  static bool generateKey1(CryptEngine* engine, std::string& key);  // hardware serial
  static bool generateKey2(CryptEngine* engine, std::string& key);  // machine signature
  static bool generateKey(CryptEngine* engine, std::string& key);   // fixed constant
  static bool generateKeyInternal(CryptEngine* engine, const std::string& seed, std::string& key);

  // The hardware serial numbers found; filled once, on first need, by
  // GenerateHDSerialList under the keys lock of OPMLibStruct.
  static std::vector<std::string> _hddSerialNumList;

 private:
  CE_EncryptionType type_;
  std::string key_;  // raw AES key bytes, used as they are
  CryptAES aes_;
  CryptHash sha256_;
  CryptHash md5_;
  bool initialized_ = false;
};
