/*
 * Checks CryptEngine's AES round trips against fixed cipher texts, its result codes and untouched
 * outputs for refused input, the cut at the first NUL, copying for non-AES types, the default key
 * and the digests; one test drives CryptAES directly for its decryption results. ReadyEngine
 * builds each engine with no key and then initialises it, since encrypt and decrypt refuse before
 * initialize.
 */
#include "prefs/CryptEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const std::string kKey16 = "0123456789ABCDEF";
const std::string kKey32(32, 'k');

std::unique_ptr<CryptEngine> ReadyEngine(const std::string& key,
                                         CE_EncryptionType type = CE_ENCRYPTION_DEFAULT) {
  auto engine = std::make_unique<CryptEngine>(type, "");
  // EXPECT rather than ASSERT, as gtest's ASSERT macros cannot be used in a function that returns
  // a value; the key under test reaches the engine only here, and an empty one means the default
  // key.
  EXPECT_TRUE(engine->initialize(type, key));
  return engine;
}

// Cipher texts under the store's fixed IV, checked against the openssl tool
// (openssl enc -aes-*-cbc -K <key> -iv <fixed IV>).
TEST(CryptEngineTest, GoldenCipherTexts) {
  struct Case {
    const char* name;
    std::string key;
    std::string plain;
    std::string expected;
  };
  // Padding sets the lengths: "abc" fills one 16-byte block, which is 32 hexadecimal characters; a
  // 16-byte text gets an extra padding block, which is 64 characters; the 14-byte text fits in one
  // block.
  const Case cases[] = {
      {"one padded block", kKey16, "abc", "86E9567BFB0544F1AB8A8E10C9D75FF9"},
      {"a full padding block", kKey16, "0123456789abcdef",
       "0802E40C8063FBEEF4D631AEF29C3FEB405872933F2ACED1A8A6354E05559A2F"},
      {"AES-256", kKey32, "proxy-password", "A3F973642113FD36E05D88EDFDEBB08D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = ReadyEngine(c.key);
    std::string cipher, plain;
    ASSERT_EQ(engine->encrypt(c.plain, cipher), CE_SUCCESS);
    EXPECT_EQ(cipher, c.expected);
    ASSERT_EQ(engine->decrypt(cipher, plain), CE_SUCCESS);
    EXPECT_EQ(plain, c.plain);
  }
}

TEST(CryptEngineTest, RefusedInputsAndKeys) {
  struct Case {
    const char* name;
    std::string key;
    std::string plain;
    int expected;
  };
  // A 12-byte key is refused before AES runs (CE_NOT_READY), while 8 and 40 bytes reach AES and
  // fail there. Text starting with NUL leaves nothing to encrypt, which gives a different code
  // from the CE_INVALID_ARGS of empty text.
  const Case cases[] = {
      {"empty text", kKey16, "", CE_INVALID_ARGS},
      {"text starting with NUL", kKey16, std::string("\0abc", 4), CE_NOT_READY},
      {"12-byte key", "0123456789AB", "abc", CE_NOT_READY},
      {"8-byte key passes the length check, AES refuses it", "01234567", "abc", CE_ENCRYPT_FAILED},
      {"40-byte key", std::string(40, 'k'), "abc", CE_ENCRYPT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = ReadyEngine(c.key);
    std::string out = "untouched";
    EXPECT_EQ(engine->encrypt(c.plain, out), c.expected);
    EXPECT_EQ(out, "untouched");
  }
}

TEST(CryptEngineTest, NotInitialisedRefuses) {
  CryptEngine engine(CE_ENCRYPTION_DEFAULT, kKey16);
  std::string out;
  EXPECT_EQ(engine.encrypt("abc", out), CE_NOT_READY);
  EXPECT_EQ(engine.decrypt("86E9567BFB0544F1AB8A8E10C9D75FF9", out), CE_NOT_READY);
}

TEST(CryptEngineTest, NulInsideTextEndsWhatIsEncrypted) {
  auto engine = ReadyEngine(kKey16);
  std::string cipher, plain;
  // Seven bytes with a NUL at index 3: only "abc" is encrypted, which gives the "one padded block"
  // golden value.
  ASSERT_EQ(engine->encrypt(std::string("abc\0def", 7), cipher), CE_SUCCESS);
  EXPECT_EQ(cipher, "86E9567BFB0544F1AB8A8E10C9D75FF9");
  ASSERT_EQ(engine->decrypt(cipher, plain), CE_SUCCESS);
  EXPECT_EQ(plain, "abc");
}

TEST(CryptEngineTest, FailedDecryptions) {
  struct Case {
    const char* name;
    std::string key;
    std::string cipher;
    int expected;
  };
  // Lower-case digits end each hexadecimal pair early, so the bytes come out wrong and the padding
  // check fails; 12 characters make only 6 bytes, which is not a whole block.
  const Case cases[] = {
      {"lower-case hexadecimal", kKey16, "86e9567bfb0544f1ab8a8e10c9d75ff9", CE_DECRYPT_FAILED},
      {"wrong key", "FEDCBA9876543210", "86E9567BFB0544F1AB8A8E10C9D75FF9", CE_DECRYPT_FAILED},
      {"not whole blocks", kKey16, "86E9567BFB05", CE_DECRYPT_FAILED},
      {"empty", kKey16, "", CE_INVALID_ARGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = ReadyEngine(c.key);
    std::string out = "untouched";
    EXPECT_EQ(engine->decrypt(c.cipher, out), c.expected);
    EXPECT_EQ(out, "untouched");
  }
}

// The first cipher block of a 16-byte `plain`: it decrypts to `plain` itself,
// whose last bytes are then read as the padding.
std::string FirstBlock(const std::string& plain) {
  CryptAES aes;
  aes.setPlainString(plain);
  aes.setKey(kKey16);
  // The first 32 hexadecimal characters are the first block. Dropping the padding block leaves the
  // chosen last bytes to be read as padding when the block is decrypted.
  return aes.encrypt().substr(0, 32);
}

// Results and error texts as Crypto++'s padding filter gives them.
TEST(CryptAESTest, DecryptionResultsAndErrorTexts) {
  const std::string kLength =
      "StreamTransformationFilter: ciphertext length is not a multiple of block size";
  const std::string kPadding = "StreamTransformationFilter: invalid PKCS #7 block padding found";
  struct Case {
    const char* name;
    std::string key;
    std::string cipher;
    bool failed;
    std::string expected;  // the plain text, or the error text
  };
  // "\x02\x02" is valid padding and strips two bytes; "\x01\x02" claims two padding bytes that
  // differ; 0x11 is 17, more than a block holds; a wrong key decrypts to bytes whose padding
  // fails.
  const Case cases[] = {
      {"padded value", kKey16, "86E9567BFB0544F1AB8A8E10C9D75FF9", false, "abc"},
      {"two padding bytes", kKey16, FirstBlock("0123456789abcd\x02\x02"), false, "0123456789abcd"},
      {"padding bytes differ", kKey16, FirstBlock("0123456789abcd\x01\x02"), true, kPadding},
      {"padding past the block", kKey16, FirstBlock("0123456789abcde\x11"), true, kPadding},
      {"wrong key", "FEDCBA9876543210", "86E9567BFB0544F1AB8A8E10C9D75FF9", true, kPadding},
      {"not whole blocks", kKey16, "86E9567BFB05", true, kLength},
      {"no whole byte", kKey16, "8", true, kLength},
      {"key AES refuses", "01234567", "86E9567BFB0544F1AB8A8E10C9D75FF9", true,
       "AES/CBC: 8 is not a valid key length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CryptAES aes;
    aes.setRawOutput(1);
    aes.setRawInput(0);
    aes.setEncryptedString(c.cipher);
    aes.setKey(c.key);
    // On failure the result is the error text in place of the plain text, so one expected column
    // covers both outcomes.
    const std::string result = aes.decrypt();
    EXPECT_EQ(aes.hasError(), c.failed);
    EXPECT_EQ(result, c.expected);
  }
}

TEST(CryptEngineTest, OtherTypesCopyTheInput) {
  // Type 2 is neither the default nor AES, so initialize keeps it and both directions copy their
  // input.
  auto engine = ReadyEngine(kKey16, static_cast<CE_EncryptionType>(2));
  std::string out;
  EXPECT_EQ(engine->encrypt("abc", out), CE_NOT_AES);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(engine->decrypt("ABCDEF", out), CE_NOT_AES);
  EXPECT_EQ(out, "ABCDEF");
}

// The fixed IV makes encryption deterministic, so equal cipher texts show that an empty key gave
// the key generateKey derives.
TEST(CryptEngineTest, NoKeyGivenUsesTheDefaultKey) {
  std::string defaultKey;
  CryptEngine deriver(CE_ENCRYPTION_DEFAULT, "");
  ASSERT_TRUE(CryptEngine::generateKey(&deriver, defaultKey));
  auto withDefault = ReadyEngine("");
  auto withGenerated = ReadyEngine(defaultKey);
  std::string first, second;
  ASSERT_EQ(withDefault->encrypt("value", first), CE_SUCCESS);
  ASSERT_EQ(withGenerated->encrypt("value", second), CE_SUCCESS);
  EXPECT_EQ(first, second);
}

TEST(CryptEngineTest, Digests) {
  struct Case {
    const char* name;
    CE_HashType type;
    std::string text;
    int expectedResult;
    std::string expected;
  };
  const Case cases[] = {
      {"SHA-256", CE_HASH_SHA256, "abc", 0,
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"MD5", CE_HASH_MD5, "abc", 0, "900150983CD24FB0D6963F7D28E17F72"},
      {"empty text", CE_HASH_SHA256, "", 1, "untouched"},
      {"unsupported type", static_cast<CE_HashType>(2), "abc", 1, "untouched"},
  };
  // Hashing needs no initialize, so one engine with no key serves every case; empty text and the
  // unsupported type 2 both answer 1 with `out` untouched.
  CryptEngine engine(CE_ENCRYPTION_DEFAULT, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched";
    EXPECT_EQ(engine.getHashStringForType(c.type, c.text, out), c.expectedResult);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
