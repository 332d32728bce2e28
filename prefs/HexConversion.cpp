#include "prefs/HexConversion.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The value of each character as an upper-case hexadecimal digit, or -1; a
// table, as cipher texts mix digits and letters at random.
struct DigitTable {
  signed char values[256];
  constexpr DigitTable() : values() {
    for (int c = 0; c < 256; ++c) {
      values[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                  : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                         : static_cast<signed char>(-1);
    }
  }
};
constexpr DigitTable kDigitValues;

int DigitValue(char c) { return kDigitValues.values[static_cast<unsigned char>(c)]; }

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
