#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// AES-CBC decryptions kept keyed by their key bytes, so that a value read
// under a key seen before does not expand that key again (the store's keys
// are derived once per process). Safe to use from several threads: each
// decryption runs under the cache's lock. Kept keys and key schedules are
// wiped when the cache is destroyed.
class AESDecryptionCache {
 public:
  // At most `capacity` keys are kept; a key met when the cache is full is
  // expanded for its call only.
  explicit AESDecryptionCache(size_t capacity = kDefaultCapacity);
  ~AESDecryptionCache();
  AESDecryptionCache(const AESDecryptionCache&) = delete;
  AESDecryptionCache& operator=(const AESDecryptionCache&) = delete;

  // Keys a CBC decryption with `key` and `iv`, then decrypts `input` into
  // `output` with its padding left on. False, `output` untouched, when
  // `input` is not a whole number of blocks (an empty input only keys).
  // Throws as Crypto++ keying does for a key or IV that AES refuses; such a
  // key is not kept.
  bool decrypt(const std::string& key, const std::string& iv, const std::string& input,
               std::string& output);
  // The number of keys kept.
  size_t size() const;

  // The cache shared by the process's cipher objects.
  static AESDecryptionCache& Shared();

  static constexpr size_t kDefaultCapacity = 4;  // the store uses three keys

 private:
  struct Entry;

  Entry* find(const std::string& key);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;  // guarded by mutex_
};
