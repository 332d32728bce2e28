/*
 * Keeps one CBC decryption object per distinct key, found by comparing key bytes, so a key already
 * seen is not keyed again. Each call resynchronizes the kept object to its own IV under the
 * cache's mutex and then decrypts.
 */
#include "prefs/AESDecryptionCache.h"

#include <cryptopp/aes.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>

namespace {

using Decryption = CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption;

const CryptoPP::byte* Bytes(const std::string& text) {
  return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

// Decrypts whole blocks; the input's length has been checked.
void Run(Decryption& mode, const std::string& input, std::string& output) {
  // CBC without padding gives exactly as many bytes out as in, and the input is a whole number of
  // blocks.
  std::string plain(input.size(), '\0');
  mode.ProcessData(reinterpret_cast<CryptoPP::byte*>(&plain[0]), Bytes(input), input.size());
  output = std::move(plain);
}

}  // namespace

// Both members wipe their bytes when destroyed.
struct AESDecryptionCache::Entry {
  CryptoPP::SecByteBlock key;
  Decryption mode;
};

AESDecryptionCache::AESDecryptionCache(size_t capacity) : capacity_(capacity) {}

AESDecryptionCache::~AESDecryptionCache() = default;

AESDecryptionCache& AESDecryptionCache::Shared() {
  static AESDecryptionCache cache;
  return cache;
}

bool AESDecryptionCache::decrypt(const std::string& key, const std::string& iv,
                                 const std::string& input, std::string& output) {
  // The length check needs no shared state, so it is done before taking the lock.
  const bool whole = input.size() % CryptoPP::AES::BLOCKSIZE == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = find(key);
  if (entry != nullptr) {
    // CBC keeps the last cipher block as chaining state. Without this step, a kept object would
    // chain from the previous call's data instead of this IV. An IV that AES refuses throws here.
    entry->mode.Resynchronize(Bytes(iv), static_cast<int>(iv.size()));
    if (whole) Run(entry->mode, input, output);
    return whole;
  }
  auto fresh = std::make_unique<Entry>();
  // A key or IV that AES refuses throws here, before the entry is pushed, so such a key is never
  // kept.
  fresh->mode.SetKeyWithIV(Bytes(key), key.size(), Bytes(iv), iv.size());
  if (whole) Run(fresh->mode, input, output);
  if (entries_.size() < capacity_) {
    // The key bytes are copied only when the entry is kept. A key met when the cache is full is
    // dropped with `fresh` after this call.
    fresh->key.Assign(Bytes(key), key.size());
    entries_.push_back(std::move(fresh));
  }
  return whole;
}

size_t AESDecryptionCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

AESDecryptionCache::Entry* AESDecryptionCache::find(const std::string& key) {
  for (const auto& entry : entries_) {
    if (entry->key.size() == key.size() &&
        CryptoPP::VerifyBufsEqual(entry->key.data(), Bytes(key), key.size())) {
      return entry.get();
    }
  }
  return nullptr;
}
