#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Text of 16 letters from a fixed xorshift sequence: 4 bits of entropy a
// byte, so deflate halves it, as it roughly does the programs of a package.
class Letters {
 public:
  explicit Letters(uint64_t seed) : state_(seed | 1) {}
  void Fill(std::string& buffer) {
    for (size_t i = 0; i < buffer.size(); i += 16) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      for (size_t j = 0; j < 16 && i + j < buffer.size(); ++j)
        buffer[i + j] = static_cast<char>('a' + (state_ >> (4 * j) & 0xF));
    }
  }

 private:
  uint64_t state_;
};

}  // namespace bench
