#pragma once

#include <array>
#include <string>

// The system's own MD5, used for machine signatures. It pads exactly as
// RFC 1321 and runs its initial values, rounds and constants, but reads every
// message word and writes every result word most-significant byte first; the
// last block's words 14 and 15 hold the bit count (low word = byte count x 8,
// high word = byte count >> 29). "abc" gives 14 2d 0f 23 4a 27 1a a9 46 ed 85
// 8f f3 a7 af 3e. Signatures, and keys derived from them, depend on this
// byte order.
std::array<unsigned char, 16> SignatureMD5(const std::string& text);
