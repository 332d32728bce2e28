/*
 * Derives 32-byte AES keys from a seed and the console user name. The halves of both are merged,
 * converted to UTF-8, neighbour-swapped, AES-192 encrypted under a fixed key, digested with
 * SHA-256 by the engine's hasher, folded to 32 characters and swapped again. The seeds are the
 * last hardware serial, the machine signature and a fixed constant. generateKeys fills the
 * process-wide keys that are still empty under the keys lock, and the serial list is a static that
 * is read once, on first need.
 */
#include "prefs/KeyDerivation.h"

#include <cstdint>
#include <utility>

#include "foundation/logging/Logger.h"
#include "foundation/utils/StringUtils.h"
#include "prefs/CryptAES.h"
#include "prefs/CryptEngine.h"
#include "prefs/FixedInput.h"
#include "prefs/MachineIdentity.h"
#include "prefs/OPMLibStruct.h"

namespace {

constexpr char kOpmComponent[] = "OPM";
constexpr char kEngineComponent[] = "CryptEngine";
constexpr size_t kKeyLength = 32;
// Digest texts of up to 15 characters are lengthened by FoldToKeyLength.
constexpr size_t kShortDigest = 15;

Logger* Log() { return Logger::getInstance(); }

// The 24-character key text of the derivation, jumbled: an AES-192 key.
std::string DerivationKey() {
  static const unsigned char kMasked[] = {0xF7, 0xB3, 0xE8, 0xA6, 0x74, 0x60, 0x61, 0x08,
                                          0xC6, 0xDA, 0xFE, 0xA8, 0x76, 0x5A, 0x0F, 0x2B,
                                          0x3D, 0xF1, 0x99, 0x98, 0x90, 0x48, 0x1B, 0x22};
  std::string key = UnmaskFixedInput(kMasked);
  jumbleStr(key);
  return key;
}

// The decimal text of the fixed constant behind the default key.
std::string DefaultKeySeed() {
  static const unsigned char kMasked[] = {0x94, 0xF7, 0xEE, 0xCB, 0x29,
                                          0x00, 0x67, 0x46, 0xBA, 0x93};
  return UnmaskFixedInput(kMasked);
}

// The upper-case hexadecimal AES-192 text of `plain` under DerivationKey();
// false (logged) when the cipher refuses it.
bool EncryptSeed(const std::string& plain, std::string& cipher) {
  CryptAES aes;
  aes.reset();
  aes.setPlainString(plain);
  if (aes.hasError()) {
    Log()->logWarn(kEngineComponent, "While encrypting ...failed to set plain string  error: %s",
                   aes.errorText().c_str());
    return false;
  }
  aes.setKey(DerivationKey());
  if (aes.hasError()) {
    Log()->logWarn(kEngineComponent, "While encrypting ...failed to set key  error: %s",
                   aes.errorText().c_str());
    return false;
  }
  std::string result = aes.encrypt();
  if (aes.hasError()) {
    Log()->logWarn(kEngineComponent, "Failed to encrypt data  error: %s", aes.errorText().c_str());
    return false;
  }
  cipher = std::move(result);
  return true;
}

// Brings the digest text to a key of at most 32 characters: longer texts fold
// their later 32-character blocks onto the first by XOR; shorter than 16 get
// part of the derivation key merged in.
void FoldToKeyLength(std::string& text) {
  // The usual input is a 64-character SHA-256 text. Block 1 XORs characters 32 to 63 onto 0 to 31,
  // block 2 adds nothing because 64 + j is never below 64, and the resize keeps 32 characters.
  // Texts of 16 to 32 characters are kept as they are.
  const size_t n = text.size();
  if (n > kKeyLength) {
    const std::string copy = text;
    for (size_t block = 1; block <= n / kKeyLength; ++block) {
      for (size_t j = 0; j < kKeyLength && block * kKeyLength + j < n; ++j) {
        text[j] = static_cast<char>(text[j] ^ copy[block * kKeyLength + j]);
      }
    }
    text.resize(kKeyLength);
  } else if (n <= kShortDigest) {
    // Here `text` is both the first source and the destination, so the merged pieces follow the
    // original text, which stays at the front.
    mergeArrays(text, DerivationKey().substr(0, 16 - n), text);
  }
}

}  // namespace

bool jumbleStr(std::string& text) {
  // An odd last character has no partner and stays where it is.
  for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return true;
}

bool mergeArrays(const std::string& a, const std::string& b, std::string& dest) {
  // Each piece is copied out before it is appended, as `dest` may be `a`.
  std::string piece = a.substr(0, a.size() / 2);
  dest += piece;
  piece = b.substr(0, b.size() / 2);
  dest += piece;
  piece = a.substr(a.size() / 2);
  dest += piece;
  piece = b.substr(b.size() / 2);
  dest += piece;
  return true;
}

bool CryptEngine::GenerateHDSerialList() {
  // The serial is read only while the list is empty, so later calls reuse the first read; the
  // result is false when the list is still empty afterwards.
  if (_hddSerialNumList.empty() && !utilGetHardDiskSerialNumber(_hddSerialNumList)) {
    Log()->logWarn(kOpmComponent, "Failed in key1 generation");
    return false;
  }
  return !_hddSerialNumList.empty();
}

bool CryptEngine::generateKey1(CryptEngine* engine, std::string& key) {
  if (!GenerateHDSerialList()) return false;
  // back() is the last entry appended to the list.
  return generateKeyInternal(engine, _hddSerialNumList.back(), key);
}

bool CryptEngine::generateKey2(CryptEngine* engine, std::string& key) {
  // GenerateMachineSignature zero-fills all kMachineSignatureLength + 1 bytes, so the text is
  // NUL-terminated; its result is not checked because it always returns true.
  char signature[kMachineSignatureLength + 1];
  GenerateMachineSignature(signature);
  std::string native;
  if (!StringUtils::UTF8ToNative(signature, native)) {
    Log()->logWarn(kOpmComponent, "Unable to convert request code string to NativeString!");
    return false;
  }
  return generateKeyInternal(engine, native, key);
}

bool CryptEngine::generateKey(CryptEngine* engine, std::string& key) {
  return generateKeyInternal(engine, DefaultKeySeed(), key);
}

bool CryptEngine::generateKeyInternal(CryptEngine* engine, const std::string& seed,
                                      std::string& key) {
  std::string user;
  // A null engine fails before the user name is read, so `key` stays as it was.
  if (engine == nullptr || !utilGetUserName(user)) {
    Log()->logWarn(kOpmComponent, " Failed in getting user name while generating key");
    return false;
  }
  std::string merged;
  mergeArrays(seed, user, merged);
  // The swap below then works on the UTF-8 bytes.
  merged = StringUtils::NativeToUTF8(merged);
  jumbleStr(merged);
  std::string cipher;
  if (!EncryptSeed(merged, cipher)) return false;
  std::string derived;
  // Only the engine's SHA-256 hasher is used, so the engine needs no key and no initialize.
  static_cast<void>(engine->getHashStringForType(CE_HASH_SHA256, cipher, derived));
  FoldToKeyLength(derived);
  jumbleStr(derived);
  key = std::move(derived);
  return true;
}

int generateKeys(OPMLibStruct* /*ref*/) {
  CryptEngine engine(CE_ENCRYPTION_DEFAULT, "");
  // The lock covers all three keys, so concurrent callers derive each key at most once; no path
  // returns between acquiring and freeing it.
  OPMLibStruct::m_keysLock.acquireLock();
  static_cast<void>(CryptEngine::GenerateHDSerialList());
  // Keys that are already filled are kept; only empty ones are derived.
  if (OPMLibStruct::Key1.empty()) {
    if (CryptEngine::generateKey1(&engine, OPMLibStruct::Key1)) {
      Log()->logTrace(kOpmComponent, "key1 found");
    } else {
      Log()->logWarn(kEngineComponent, "Failed in key1 generation");
    }
  }
  if (OPMLibStruct::Key2.empty()) {
    if (CryptEngine::generateKey2(&engine, OPMLibStruct::Key2)) {
      Log()->logTrace(kOpmComponent, "key2 found");
    } else {
      Log()->logError(kEngineComponent, "Failed in key2 generation");
    }
  }
  if (OPMLibStruct::KeyDefault.empty() &&
      !CryptEngine::generateKey(&engine, OPMLibStruct::KeyDefault)) {
    Log()->logError(kEngineComponent, "Failed in default key generation");
  }
  OPMLibStruct::m_keysLock.freeLock();
  return 0;
}
