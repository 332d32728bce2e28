#pragma once

// Cipher of a CryptEngine; any int value may be passed. CryptEngine::initialize
// turns the default (0) into AES; any other value makes encrypt and decrypt
// copy their input.
enum CE_EncryptionType : int {
  CE_ENCRYPTION_DEFAULT = 0,
  CE_ENCRYPTION_AES = 1,
};

// Digests of CryptEngine::getHashStringForType.
enum CE_HashType : int {
  CE_HASH_SHA256 = 1,
  CE_HASH_MD5 = 3,
};

// Results of CryptEngine::encrypt and CryptEngine::decrypt.
enum CE_Result {
  CE_SUCCESS = 0,
  CE_NOT_READY = 1,  // not initialised, or the cipher refused the text or key
  CE_NO_KEY = 2,
  CE_INVALID_ARGS = 3,  // empty input
  CE_ENCRYPT_FAILED = 4,
  CE_DECRYPT_FAILED = 5,
  CE_NOT_AES = 6,  // the input was copied to the output unchanged
};
