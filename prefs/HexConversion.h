#pragma once

// The hexadecimal form of the preferences store's cipher texts.

// Writes the 2n upper-case hexadecimal characters of the n bytes at `source`,
// high nibble first, and a terminating NUL into `destination`, which must hold
// 2n + 1 characters. n < 1 writes the empty string. Always true.
bool utilCharStr2HexStr(const unsigned char* source, char* destination, int n);

// Reads n pairs of characters from `hex` into n bytes at `destination`. Only
// "0"-"9" and upper-case "A"-"F" count: the first other character ends its
// pair, and the byte keeps what was built so far (0 when the pair's first
// character is not a digit). Reading never passes the text's NUL; the bytes
// after it are 0. n <= 0 writes nothing.
void utilHexStr2CharStr(const char* hex, unsigned char* destination, int n);
