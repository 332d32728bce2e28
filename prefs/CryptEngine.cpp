#include "prefs/CryptEngine.h"

#include "foundation/logging/Logger.h"

namespace {

constexpr char kComponent[] = "CryptEngine";

// Fetched on each log call rather than stored.
Logger* Log() { return Logger::getInstance(); }

}  // namespace

// The static list of serial numbers shared by every CryptEngine.
std::vector<std::string> CryptEngine::_hddSerialNumList;

CryptEngine::CryptEngine(CE_EncryptionType type, const std::string& key)
    : type_(type), key_(key), sha256_(CE_HASH_SHA256), md5_(CE_HASH_MD5) {}

// CE_ENCRYPTION_DEFAULT is mapped to AES. A non-empty `key` replaces the one given at
// construction. A key is generated only when neither supplies one, and a failed generation leaves
// the engine uninitialized.
bool CryptEngine::initialize(CE_EncryptionType type, const std::string& key) {
  type_ = type == CE_ENCRYPTION_DEFAULT ? CE_ENCRYPTION_AES : type;
  if (!key.empty()) key_ = key;
  if (key_.empty() && !generateKey(this, key_)) {
    Log()->logWarn(kComponent, "Failed in key generation");
    return false;
  }
  initialized_ = true;
  return true;
}

// The checks run in a fixed order: empty input, not initialized, no key, then a non-AES type. Each
// check returns its own code before any cipher work.
int CryptEngine::encrypt(const std::string& plain, std::string& out) {
  if (plain.empty()) {
    Log()->logWarn(kComponent, "invalid arguments to cryptEngine encrypt");
    return CE_INVALID_ARGS;
  }
  if (!initialized_) {
    Log()->logWarn(kComponent, "CryptEngine is not initialized...");
    return CE_NOT_READY;
  }
  if (key_.empty()) {
    Log()->logWarn(kComponent, "key should be set before proceeding for encryption...");
    return CE_NO_KEY;
  }
  if (type_ != CE_ENCRYPTION_AES) {
    // With any type but AES, the text is copied through unencrypted and CE_NOT_AES is returned,
    // not CE_SUCCESS.
    out = plain;
    return CE_NOT_AES;
  }
  // The member cipher is reused across calls. Without reset, an earlier error would stick and a
  // second encrypt would return the first call's output.
  aes_.reset();
  // CryptAES defaults to raw input and hexadecimal output. A 3-byte plain text pads to one 16-byte
  // block and comes back as 32 hexadecimal characters.
  aes_.setPlainString(plain);
  if (aes_.hasError()) {
    Log()->logWarn(kComponent, "While encrypting ...failed to set plain string  error: %s",
                   aes_.errorText().c_str());
    return CE_NOT_READY;
  }
  aes_.setKey(key_);
  if (aes_.hasError()) {
    Log()->logWarn(kComponent, "While encrypting ...failed to set key  error: %s",
                   aes_.errorText().c_str());
    return CE_NOT_READY;
  }
  std::string result = aes_.encrypt();
  if (aes_.hasError()) {
    Log()->logWarn(kComponent, "Failed to encrypt data  error: %s", aes_.errorText().c_str());
    return CE_ENCRYPT_FAILED;
  }
  // `out` is written only on success, so every failure leaves it as it was.
  out = std::move(result);
  return CE_SUCCESS;
}

int CryptEngine::decrypt(const std::string& cipher, std::string& out) {
  if (cipher.empty()) {
    Log()->logWarn(kComponent, "invalid arguments to cryptEngine decrypt");
    return CE_INVALID_ARGS;
  }
  if (!initialized_) {
    Log()->logWarn(kComponent, "CryptEngine is not initialized...");
    return CE_NOT_READY;
  }
  if (key_.empty()) {
    Log()->logWarn(kComponent, "key should be set before proceeding for decryption...");
    return CE_NO_KEY;
  }
  if (type_ != CE_ENCRYPTION_AES) {
    out = cipher;
    return CE_NOT_AES;
  }
  aes_.reset();
  // This is the reverse of encrypt's shapes: hexadecimal in, raw bytes out. The 32 characters from
  // encrypt decode to 16 bytes, and removing 13 bytes of padding gives back "abc".
  aes_.setRawOutput(1);
  aes_.setRawInput(0);
  aes_.setEncryptedString(cipher);
  if (aes_.hasError()) {
    Log()->logWarn(kComponent, "While decrypting ...failed to set encrypt key  error: %s",
                   aes_.errorText().c_str());
    return CE_NOT_READY;
  }
  aes_.setKey(key_);
  if (aes_.hasError()) {
    Log()->logWarn(kComponent, "While decrypting ...failed to set key  error: %s",
                   aes_.errorText().c_str());
    return CE_NOT_READY;
  }
  // A wrong length or bad padding is reported through hasError with CryptAES's error text.
  std::string result = aes_.decrypt();
  if (aes_.hasError()) {
    Log()->logWarn(kComponent, "Failed in error: %s", aes_.errorText().c_str());
    return CE_DECRYPT_FAILED;
  }
  out = std::move(result);
  return CE_SUCCESS;
}

int CryptEngine::getHashStringForType(CE_HashType type, const std::string& text, std::string& out) {
  // An empty text is only logged; hashing still goes on with it.
  if (text.empty()) Log()->logWarn(kComponent, "Invalid arguments to getHashStringForType");
  if (type != CE_HASH_SHA256 && type != CE_HASH_MD5) {
    Log()->logWarn(kComponent, " Unsupported Hash type to getHashStringForType");
    return 1;
  }
  // Each hash type has its own member hasher, reset at the start of every call.
  CryptHash& hasher = type == CE_HASH_MD5 ? md5_ : sha256_;
  hasher.reset();
  hasher.setInput(text);
  if (hasher.hasError()) {
    Log()->logWarn(kComponent, "While hashing ...failed to set plain string  error: %s",
                   hasher.errorText().c_str());
    return 1;
  }
  // Returns 1 for an unsupported type or a failed step before final, 4 for a failed final, and 0
  // on success.
  hasher.update();
  if (hasher.hasError()) {
    Log()->logWarn(kComponent, "While hashing ...failed to update string  error: %s",
                   hasher.errorText().c_str());
    return 1;
  }
  std::string digest = hasher.final();
  if (hasher.hasError()) {
    // Unlike the cipher paths, `out` receives the digest text even when final reports an error.
    out = digest;
    Log()->logWarn(kComponent, "Failed to hash data  error: %s", hasher.errorText().c_str());
    return 4;
  }
  out = std::move(digest);
  return 0;
}
