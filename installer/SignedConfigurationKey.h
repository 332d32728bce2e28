#pragma once

#include <cstddef>

// The program's RSA public key for the signed configuration "C3Config.xml":
// 3072 bits, unsigned big-endian. Only the public half lives in the program;
// the build embeds the one it is given (the maker's in a release build, else
// a key the build makes for the tests).
class SignedConfigurationKey {
 public:
  static constexpr size_t kModulusLength = 384;
  static constexpr size_t kExponentLength = 1;

  static const unsigned char* Modulus();
  static const unsigned char* Exponent();
};
