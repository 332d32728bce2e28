#pragma once

#include <string>

// C-style text helpers of the preferences store. The conversions are copies
// (native strings are UTF-8 here); a null text gives "". All answer true
// unless stated.
bool utilGetStringFromNativeString(const char* text, std::string& out);
bool utilGetNativeStringFromString(const std::string& text, std::string& out);
bool utilGetNativeStringFromArray(const char* text, std::string& out);
// "%d".
bool utilGetNativeStringFromInt(int value, std::string& out);

// Appends the Base64 text of the zero-terminated string at `data` to `out`;
// `length` need only be non-zero. False, logged at INFO through Logger, for a
// null `data` or a zero `length`. An empty string appends nothing.
[[nodiscard]] bool utilEncodeDataInBase64(const char* data, int length, std::string& out);
