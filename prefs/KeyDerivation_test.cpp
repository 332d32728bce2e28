/*
 * Checks the swap and merge helpers on exact outputs, and key derivation from fixed seeds and user
 * names against golden keys. Where /etc/machine-id exists (otherwise the test is skipped outside
 * CI), it also checks the process-wide keys and serial list. Those are filled only once per
 * process, so the tests that touch them clear them with ForgetProcessKeys before and after.
 */
#include "prefs/KeyDerivation.h"

#include <gtest/gtest.h>

#include <string>

#include "prefs/CryptEngine.h"
#include "prefs/OPMLibStruct.h"
#include "prefs/PrefsTestSupport.h"
#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"

namespace {

// Uses lower-case digits, unlike utilCharStr2HexStr, to match the golden strings.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

bool HasMachineId() { return !prefs_testing::ReadBytes("/etc/machine-id").empty(); }

std::string DerivedKey(const char* user, const std::string& seed) {
  // SUDO_USER picks the user name that the derivation combines with the seed.
  testing_support::ScopedEnv sudoUser("SUDO_USER", user);
  CryptEngine engine(CE_ENCRYPTION_DEFAULT, "");
  std::string key;
  EXPECT_TRUE(CryptEngine::generateKeyInternal(&engine, seed, key));
  return key;
}

TEST(KeyDerivationTest, JumbleSwapsNeighbours) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"one character", "a", "a"},
      {"even length", "abcd", "badc"},
      {"odd length", "abcde", "badce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_TRUE(jumbleStr(text));
    EXPECT_EQ(text, c.expected);
  }
}

TEST(KeyDerivationTest, MergeInterleavesHalves) {
  struct Case {
    const char* name;
    std::string a, b, dest, expected;
  };
  // "abc" splits as "a" and "bc", and "12345" as "12" and "345", which interleave into "a12bc345";
  // existing destination text stays in front.
  const Case cases[] = {
      {"odd halves", "abc", "12345", "", "a12bc345"},
      {"even halves", "abcd", "1234", "", "ab12cd34"},
      {"appends to the destination", "ab", "12", ">", ">a1b2"},
      {"empty texts", "", "", "x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = c.dest;
    EXPECT_TRUE(mergeArrays(c.a, c.b, dest));
    EXPECT_EQ(dest, c.expected);
  }
}

// With the destination being the first text, the third piece is read from
// the already extended text.
TEST(KeyDerivationTest, MergeIntoTheFirstText) {
  // Traced: "ab" makes "abcdab", "1" makes "abcdab1", the rest of that 7-character text from index
  // 3 adds "dab1", and "2" ends it.
  std::string a = "abcd";
  EXPECT_TRUE(mergeArrays(a, "12", a));
  EXPECT_EQ(a, "abcdab1dab12");
}

// Keys from fixed identifiers, checked against an independent computation
// (openssl AES-192-CBC and SHA-256 with the same fixed inputs).
TEST(KeyDerivationTest, GoldenKeysFromFixedIdentifiers) {
  struct Case {
    const char* name;
    const char* user;
    std::string seed;
    std::string expected;
  };
  // Each key byte is the XOR of two hexadecimal digit characters, so every byte is below 0x80; the
  // final swap then reorders the bytes.
  const Case cases[] = {
      {"daemon", "daemon", "SERIAL-0001",
       "7475770373000501720a7b700b727107047972067605080e01050176030f077b"},
      {"nobody", "nobody", "SERIAL-0001",
       "71000a7201770406720a790f7207770707790871727e7305007b0c7606767d73"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = DerivedKey(c.user, c.seed);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(Hex(key), c.expected);
  }
}

TEST(KeyDerivationTest, KeysDependOnUserAndSeed) {
  EXPECT_NE(DerivedKey("daemon", "SERIAL-0001"), DerivedKey("nobody", "SERIAL-0001"));
  EXPECT_NE(DerivedKey("daemon", "SERIAL-0001"), DerivedKey("daemon", "SERIAL-0002"));
  // Nothing random enters the derivation, so equal inputs give equal keys.
  EXPECT_EQ(DerivedKey("daemon", "SERIAL-0001"), DerivedKey("daemon", "SERIAL-0001"));
}

TEST(KeyDerivationTest, NoEngineNoKey) {
  std::string key = "untouched";
  EXPECT_FALSE(CryptEngine::generateKeyInternal(nullptr, "seed", key));
  EXPECT_EQ(key, "untouched");
}

TEST(KeyDerivationTest, GenerateKeysFillsEachKeyOnce) {
  if (!HasMachineId()) SKIP_OUTSIDE_CI() << "no /etc/machine-id";
  // Clears the keys so that generateKeys has all three to derive.
  prefs_testing::ForgetProcessKeys();
  EXPECT_EQ(generateKeys(nullptr), 0);
  // This machine has a machine id and a user: all three keys are derived.
  EXPECT_EQ(OPMLibStruct::Key1.size(), 32u);
  EXPECT_EQ(OPMLibStruct::Key2.size(), 32u);
  EXPECT_EQ(OPMLibStruct::KeyDefault.size(), 32u);
  EXPECT_NE(OPMLibStruct::Key1, OPMLibStruct::Key2);
  EXPECT_NE(OPMLibStruct::Key2, OPMLibStruct::KeyDefault);

  // A second call derives nothing: keys already filled stay as they are.
  OPMLibStruct::Key1 = "kept";
  const std::string key2 = OPMLibStruct::Key2;
  EXPECT_EQ(generateKeys(nullptr), 0);
  EXPECT_EQ(OPMLibStruct::Key1, "kept");
  EXPECT_EQ(OPMLibStruct::Key2, key2);
  prefs_testing::ForgetProcessKeys();
}

TEST(KeyDerivationTest, PrimaryKeyComesFromTheMachineId) {
  if (!HasMachineId()) SKIP_OUTSIDE_CI() << "no /etc/machine-id";
  prefs_testing::ForgetProcessKeys();
  ASSERT_TRUE(CryptEngine::GenerateHDSerialList());
  const std::string serial = CryptEngine::_hddSerialNumList.back();
  // ReadMachineIdText trims its text, so the serial matches the file's leading bytes without the
  // trailing newline.
  EXPECT_EQ(serial, prefs_testing::ReadBytes("/etc/machine-id").substr(0, serial.size()));
  CryptEngine engine(CE_ENCRYPTION_DEFAULT, "");
  std::string viaKey1, viaSeed;
  ASSERT_TRUE(CryptEngine::generateKey1(&engine, viaKey1));
  ASSERT_TRUE(CryptEngine::generateKeyInternal(&engine, serial, viaSeed));
  // generateKey1 is the derivation applied to the last serial.
  EXPECT_EQ(viaKey1, viaSeed);
  prefs_testing::ForgetProcessKeys();
}

}  // namespace
