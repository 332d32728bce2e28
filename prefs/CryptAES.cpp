#include "prefs/CryptAES.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <exception>
#include <utility>
#include <vector>

#include "prefs/AESDecryptionCache.h"
#include "prefs/FixedInput.h"
#include "prefs/HexConversion.h"

namespace {

constexpr size_t kKeyLengthUnit = 8;
// Longer texts are refused, which keeps every length within an int.
constexpr size_t kMaxTextLength = size_t{1} << 28;

// Up to the first NUL, as the C text it stands for.
std::string AsCString(const std::string& text) { return std::string(text.c_str()); }

constexpr size_t kBlockSize = CryptoPP::AES::BLOCKSIZE;
// The texts of Crypto++'s StreamTransformationFilter, which these functions
// stand in for: a cipher text that fails decrypts to the same error text.
constexpr char kLengthError[] =
    "StreamTransformationFilter: ciphertext length is not a multiple of block size";
constexpr char kPaddingError[] = "StreamTransformationFilter: invalid PKCS #7 block padding found";

const CryptoPP::byte* Bytes(const std::string& text) {
  return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

CryptoPP::byte* Bytes(std::string& text) { return reinterpret_cast<CryptoPP::byte*>(&text[0]); }

// CBC over the input with PKCS #7 padding added. Keying may throw.
std::string EncryptPadded(const std::string& key, const std::string& iv, const std::string& input) {
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption mode;
  mode.SetKeyWithIV(Bytes(key), key.size(), Bytes(iv), iv.size());
  const size_t padding = kBlockSize - input.size() % kBlockSize;
  std::string padded = input;
  padded.append(padding, static_cast<char>(padding));
  std::string output(padded.size(), '\0');
  mode.ProcessData(Bytes(output), Bytes(padded), padded.size());
  return output;
}

// The reverse: false and the error text for a length that is not a whole
// number of blocks or padding that does not check. Keying comes first and may
// throw; keys are kept expanded in the shared cache.
bool DecryptPadded(const std::string& key, const std::string& iv, const std::string& input,
                   std::string& output, std::string& error) {
  std::string plain;
  if (!AESDecryptionCache::Shared().decrypt(key, iv, input, plain) || input.empty()) {
    error = kLengthError;
    return false;
  }
  const char last = plain.back();
  const size_t padding = static_cast<unsigned char>(last);
  if (padding < 1 || padding > kBlockSize ||
      plain.find_first_not_of(last, plain.size() - padding) != std::string::npos) {
    error = kPaddingError;
    return false;
  }
  plain.resize(plain.size() - padding);
  output = std::move(plain);
  return true;
}

}  // namespace

CryptAES::CryptAES() { reset(); }

std::string CryptAES::FixedIV() {
  static const unsigned char kMasked[] = {0x9F, 0x53, 0x83, 0xFB, 0xFB, 0x7E, 0xE5, 0x6D,
                                          0xFE, 0x6E, 0xE8, 0x6C, 0x0F, 0xC7, 0x5E, 0xF3};
  return UnmaskFixedInput(kMasked);
}

void CryptAES::reset() {
  error_ = false;
  key_.clear();
  input_.clear();
  output_.clear();
  iv_.clear();
  errorText_.clear();
  encryptDone_ = false;
  ivSet_ = false;
  rawOutput_ = 0;
  rawInput_ = 1;
}

void CryptAES::setPlainString(const std::string& plain) {
  if (error_) return;
  input_ = AsCString(plain);
  if (input_.empty() || input_.size() > kMaxTextLength) setError("No valid Plain String Length");
}

void CryptAES::setEncryptedString(const std::string& cipher) {
  if (error_) return;
  output_ = AsCString(cipher);
  if (output_.empty() || output_.size() > kMaxTextLength)
    setError("No valid Encrypted String Length");
}

void CryptAES::setKey(const std::string& key) {
  if (error_) return;
  if (key.empty() || key.size() % kKeyLengthUnit != 0) {
    setError("No valid Key Length");
    return;
  }
  key_ = key;
}

void CryptAES::setIV(const std::string& iv) {
  iv_ = iv;
  ivSet_ = true;
}

std::string CryptAES::encrypt() {
  if (error_) return errorText_;
  if (key_.empty() || input_.empty()) {
    setError("You need to set key and/or plain text");
    return errorText_;
  }
  if (encryptDone_) return output_;
  if (!ivSet_) iv_ = FixedIV();
  try {
    output_ = EncryptPadded(key_, iv_, cipherInput(input_));
  } catch (const std::exception& e) {
    setError(e.what());
    return errorText_;
  }
  if (!shapeOutput(output_)) return errorText_;
  encryptDone_ = true;
  return output_;
}

std::string CryptAES::decrypt() {
  if (error_) return errorText_;
  if (key_.empty() || output_.empty()) {
    setError("You need to set key and/or plain text");
    return errorText_;
  }
  if (encryptDone_) return input_;
  if (!ivSet_) iv_ = FixedIV();
  std::string error;
  try {
    if (!DecryptPadded(key_, iv_, cipherInput(output_), input_, error)) setError(error);
  } catch (const std::exception& e) {
    setError(e.what());
  }
  if (error_) return errorText_;
  if (!shapeOutput(input_)) return errorText_;
  return input_;
}

void CryptAES::setError(const std::string& text) {
  error_ = true;
  errorText_ = text;
}

std::string CryptAES::cipherInput(const std::string& text) const {
  if (rawInput_ != 0) return text;
  // A text of 2n characters holds n bytes; an odd last character is dropped.
  std::string bytes(text.size() / 2, '\0');
  utilHexStr2CharStr(text.c_str(), reinterpret_cast<unsigned char*>(&bytes[0]),
                     static_cast<int>(bytes.size()));
  return bytes;
}

bool CryptAES::shapeOutput(std::string& bytes) {
  if (rawOutput_ != 0) return true;
  // Padding adds at most one block to a text of at most kMaxTextLength.
  if (bytes.size() > kMaxTextLength + CryptoPP::AES::BLOCKSIZE) {
    setError("failed in char to hex conversion");
    return false;
  }
  std::vector<char> hex(bytes.size() * 2 + 1);
  utilCharStr2HexStr(reinterpret_cast<const unsigned char*>(bytes.data()), hex.data(),
                     static_cast<int>(bytes.size()));
  bytes.assign(hex.data(), bytes.size() * 2);
  return true;
}
