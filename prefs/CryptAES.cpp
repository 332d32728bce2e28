#include "prefs/CryptAES.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <exception>
#include <vector>

#include "prefs/FixedInput.h"
#include "prefs/HexConversion.h"

namespace {

constexpr size_t kKeyLengthUnit = 8;
// Longer texts are refused, which keeps every length within an int.
constexpr size_t kMaxTextLength = size_t{1} << 28;

// Up to the first NUL, as the C text it stands for.
std::string AsCString(const std::string& text) { return std::string(text.c_str()); }

template <typename Mode>
std::string RunCipher(Mode& mode, const std::string& key, const std::string& iv,
                      const std::string& input) {
  mode.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                    reinterpret_cast<const CryptoPP::byte*>(iv.data()), iv.size());
  std::string output;
  CryptoPP::StringSource source(
      input, true,
      new CryptoPP::StreamTransformationFilter(mode, new CryptoPP::StringSink(output),
                                               CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
  return output;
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
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption mode;
    output_ = RunCipher(mode, key_, iv_, cipherInput(input_));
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
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption mode;
    input_ = RunCipher(mode, key_, iv_, cipherInput(output_));
  } catch (const std::exception& e) {
    setError(e.what());
    return errorText_;
  }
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
  std::vector<unsigned char> bytes(text.size() / 2);
  utilHexStr2CharStr(text.c_str(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(bytes.begin(), bytes.end());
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
