/*
 * Checks the shared decryption cache against cipher texts made by separate CryptAES objects. The
 * tests cover keys reused with different IVs, a cache that is full, refused keys, IVs and lengths,
 * and several threads sharing kept keys.
 */
#include "prefs/AESDecryptionCache.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "prefs/CryptAES.h"

namespace {

// Both are valid AES key lengths, 16 and 32 bytes, so they make two different kept entries.
const std::string kKey16 = "0123456789ABCDEF";
const std::string kKey32(32, 'k');
const std::string kOtherIV = "fedcba9876543210";

// Raw cipher bytes of `plain` under `key` and `iv`, from a cipher object of
// its own.
std::string Encrypt(const std::string& key, const std::string& plain,
                    const std::string& iv = CryptAES::FixedIV()) {
  CryptAES aes;
  // Raw output gives cipher bytes, not hexadecimal, which is what the cache decrypts.
  aes.setRawOutput(1);
  aes.setPlainString(plain);
  aes.setKey(key);
  aes.setIV(iv);
  return aes.encrypt();
}

// `plain` with its PKCS #7 padding, as the cache hands it back.
std::string Padded(const std::string& plain) {
  // For "abc", padding is 16 - 3 = 13, so 13 bytes of value 13 follow. A 16-byte plain text gets a
  // whole extra block of 16 bytes of value 16.
  const size_t padding = 16 - plain.size() % 16;
  return plain + std::string(padding, static_cast<char>(padding));
}

TEST(AESDecryptionCacheTest, KeptKeysDecryptInAnyOrder) {
  struct Case {
    const char* name;
    std::string key;
    std::string iv;
    std::string plain;
  };
  // Only two distinct keys appear across the cases, so however they alternate, exactly two entries
  // are kept.
  const Case cases[] = {
      {"first key", kKey16, CryptAES::FixedIV(), "proxy-user"},
      {"second key", kKey32, CryptAES::FixedIV(), "proxy-password-0123456789"},
      {"first key again, another IV", kKey16, kOtherIV, "another value"},
      {"second key again", kKey32, CryptAES::FixedIV(), "0123456789abcdef"},
      {"first key, first IV again", kKey16, CryptAES::FixedIV(), "proxy-user"},
  };
  AESDecryptionCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain;
    ASSERT_TRUE(cache.decrypt(c.key, c.iv, Encrypt(c.key, c.plain, c.iv), plain));
    EXPECT_EQ(plain, Padded(c.plain));
  }
  EXPECT_EQ(cache.size(), 2u);
}

TEST(AESDecryptionCacheTest, KeyMetWhenFullIsUsedButNotKept) {
  // With capacity 1, kKey16 is kept, kKey32 decrypts but is dropped, and kKey16 is then found
  // again. The size stays 1 throughout.
  AESDecryptionCache cache(1);
  for (const std::string& key : {kKey16, kKey32, kKey16}) {
    SCOPED_TRACE(key.size());
    std::string plain;
    ASSERT_TRUE(cache.decrypt(key, CryptAES::FixedIV(), Encrypt(key, "value"), plain));
    EXPECT_EQ(plain, Padded("value"));
    EXPECT_EQ(cache.size(), 1u);
  }
}

TEST(AESDecryptionCacheTest, RefusedKeysIVsAndLengths) {
  AESDecryptionCache cache;
  std::string plain = "untouched";
  // An 8-byte key passes no AES length, so keying throws before anything is kept.
  EXPECT_THROW(cache.decrypt("01234567", CryptAES::FixedIV(), std::string(16, 'x'), plain),
               std::exception);
  EXPECT_EQ(cache.size(), 0u);
  const std::string cipher = Encrypt(kKey16, "abc");
  // Fifteen bytes are not a whole block. The key is still keyed and kept, but no decryption runs
  // and `plain` stays as it was.
  EXPECT_FALSE(cache.decrypt(kKey16, CryptAES::FixedIV(), cipher.substr(0, 15), plain));
  EXPECT_EQ(plain, "untouched");
  EXPECT_EQ(cache.size(), 1u);  // the key itself is sound
  // The key is now kept, so the short IV reaches Resynchronize, which throws before any output is
  // written.
  EXPECT_THROW(cache.decrypt(kKey16, "short", cipher, plain), std::exception);
  EXPECT_EQ(plain, "untouched");
  ASSERT_TRUE(cache.decrypt(kKey16, CryptAES::FixedIV(), cipher, plain));
  EXPECT_EQ(plain, Padded("abc"));
}

TEST(AESDecryptionCacheTest, ThreadsSharingKeysGetTheirOwnValues) {
  AESDecryptionCache cache;
  const std::string keys[] = {kKey16, kKey32};
  constexpr int kThreads = 4;
  constexpr int kRuns = 300;
  std::vector<std::string> values, ciphers;
  for (int i = 0; i < kThreads; ++i) {
    values.push_back("value of thread " + std::to_string(i));
    // Threads i and i + 2 share a key, so two threads at a time use the same kept decryption
    // object.
    ciphers.push_back(Encrypt(keys[i % 2], values.back()));
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int run = 0; run < kRuns; ++run) {
        std::string plain;
        if (!cache.decrypt(keys[i % 2], CryptAES::FixedIV(), ciphers[i], plain) ||
            plain != Padded(values[i])) {
          // A failure or a value from another thread counts against this thread. All zeros shows
          // that the lock and per-call resynchronization keep each thread's result its own.
          ++wrong[i];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
