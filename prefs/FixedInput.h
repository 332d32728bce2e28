#pragma once

#include <cstddef>
#include <string>

// The fixed inputs of the store's cipher and key derivation (IV, texts,
// prefixes) are kept masked and assembled by their user at run time, so that
// none of them sits in the program as plain text. Keys derived with other
// values cannot read stores written with these.
template <size_t N>
std::string UnmaskFixedInput(const unsigned char (&masked)[N]) {
  std::string text(N, '\0');
  for (size_t i = 0; i < N; ++i) {
    const auto mask = static_cast<unsigned char>(0xA5 + i * 29);
    text[i] = static_cast<char>(masked[i] ^ mask);
  }
  return text;
}
