#include "prefs/HexConversion.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The value of an upper-case hexadecimal digit, or -1.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool utilCharStr2HexStr(const unsigned char* source, char* destination, int n) {
  if (destination == nullptr) return true;
  destination[0] = '\0';
  if (source == nullptr || n < 1) return true;
  for (int i = 0; i < n; ++i) {
    destination[2 * i] = kDigits[source[i] >> 4];
    destination[2 * i + 1] = kDigits[source[i] & 0x0f];
  }
  destination[2 * n] = '\0';
  return true;
}

void utilHexStr2CharStr(const char* hex, unsigned char* destination, int n) {
  if (hex == nullptr || destination == nullptr) return;
  bool ended = false;  // the NUL has been met: nothing further is read
  for (int i = 0; i < n; ++i) {
    unsigned int byte = 0;
    if (!ended && hex[2 * i] == '\0') ended = true;
    if (!ended) {
      // hex[2i] is not the NUL, so hex[2i + 1] is still inside the text.
      const char pair[2] = {hex[2 * i], hex[2 * i + 1]};
      if (pair[1] == '\0') ended = true;
      for (char c : pair) {
        const int value = DigitValue(c);
        if (value < 0) break;
        byte = (byte << 4) + static_cast<unsigned int>(value);
      }
    }
    destination[i] = static_cast<unsigned char>(byte);
  }
}
