#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Text helpers used across the installer. All text is UTF-8 in std::string;
// a native string is the same UTF-8 byte string on this platform, so the
// native/UTF-8 conversions are copies. Operations taking a trailing `logger`
// (a kivo::AbstractLogger*, may be null) log their failures with the tag
// "StringUtils" at WARN.
class StringUtils {
 public:
  // Four signed numbers of a dotted version text, most significant first
  // ("5.0.1.381"). Parsing sets only the fields the text has a part for.
  struct PackageVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t revision = 0;
    int64_t build = 0;
  };

  // Copies; a null text gives "". Always true.
  static bool NativeToUTF8(const char* text, std::string& out, void* logger = nullptr);
  static bool NativeToUTF8(const std::string& text, std::string& out, void* logger = nullptr);
  static std::string NativeToUTF8(const std::string& text, void* logger = nullptr);
  static bool UTF8ToNative(const char* text, std::string& out, void* logger = nullptr);
  static bool UTF8ToNative(const std::string& text, std::string& out, void* logger = nullptr);
  static std::string UTF8ToNative(const std::string& text, void* logger = nullptr);

  // Decimal ("%d", "%lld", "%ld") and "%f" texts. The bool forms are always true.
  static bool IntToNativeString(int value, std::string& out, void* logger = nullptr);
  static std::string IntToNativeString(int value);
  static std::string IntToUTF8(int value);
  static bool LongToNativeString(long long value, std::string& out);
  static std::string LongToUTF8(long value);
  static bool DoubleToNativeString(double value, std::string& out);

  // Leading decimal number of the text, as atoi/atoll read it; 0 when there is
  // none. Out-of-range values saturate.
  static int NativeStringToInt(const std::string& text, void* logger = nullptr);
  static long long UTF8ToLong(const std::string& text, void* logger = nullptr);
  // Hexadecimal when the text starts with "0x" or "0X", else decimal; leading
  // blanks skipped, reading stops at the first character that does not fit,
  // 0 when no number starts the text.
  static int64_t NativeStringToLong(const std::string& text, void* logger = nullptr);

  // A new random UUID, upper-case, 8-4-4-4-12, no braces. Always true.
  static bool GUIDString(std::string& out);
  // Whether `text` is a GUID text: 8-4-4-4-12 hexadecimal digits of either
  // case, bare or in braces.
  static bool IsGUIDString(const std::string& text);
  // "Error <n> <strerror(n)>"; -1 stands for the current errno.
  static std::string GetLastErrorString(int code);
  // ASCII letters only; other bytes unchanged.
  static std::string ToLower(const std::string& text);
  static std::string ToUpper(const std::string& text);

  // Appends the Base64 text of `length` bytes at `data` to `out` (not cleared).
  // False (logged) for null data or a non-positive length.
  [[nodiscard]] static bool EncodeDataInBase64(const char* data, int length, std::string& out,
                                               void* logger = nullptr);
  // Decodes the zero-terminated Base64 `text` leniently (bytes outside the
  // alphabet's range are skipped). On success sets `outLength` and, when `out`
  // is non-null and the size positive, `*out` to a new[] array the caller
  // delete[]s. On failure the outputs are untouched.
  [[nodiscard]] static bool DecodeBase64Data(const char* text, int length, unsigned char** out,
                                             int& outLength, void* logger = nullptr);

  // In place; false (text unchanged) when the text is not valid UTF-8.
  [[nodiscard]] static bool GetURLEncodedString(std::string& text);
  // In place; false (text unchanged) on a malformed escape or when the text or
  // its decoded form is not valid UTF-8.
  [[nodiscard]] static bool GetURLDecodedString(std::string& text);
  // Inflates a whole gzip stream. True only when the stream ends properly (an
  // empty input gives an empty output); `out` is empty on failure.
  [[nodiscard]] static bool GunzipString(const std::string& compressed, std::string& out);

  // Clears `out` and splits; empty parts are kept, an empty text gives no
  // parts, an empty separator gives the whole text as one part.
  static int SplitStrings(std::vector<std::string>& out, const std::string& text,
                          const std::string& separator);
  static std::string CombineStrings(const std::vector<std::string>& parts,
                                    const std::string& separator);
  // Every occurrence, never searching inserted text; an empty `from` does nothing.
  static void Replace(std::string& text, const std::string& from, const std::string& to);
  // Adds the query's "key=value" pairs (values as they stand, not decoded); a
  // piece without "=" gives its key an empty value. False for an empty URL.
  static bool GetURLQueryParamsList(const std::string& url,
                                    std::map<std::string, std::string>& params);

  // Fields from the first four "."-parts with atoi. Always true.
  static bool GetPackageVersionFromPackageVersionString(const std::string& text,
                                                        PackageVersion& version);
  // -1, 0 or 1; the first differing field decides.
  static int ComparePackageVersion(const PackageVersion& a, const PackageVersion& b);
  // -1, 0 or 1 over the numeric version arrays; with equal common parts the
  // longer array is the greater ("1.2" < "1.2.0", "" < "0").
  static int CompareNumericalVersionStrings(const std::string& a, const std::string& b);
};

// One number per "."-part, each read as NativeStringToLong reads it; "" gives none.
std::vector<int64_t> GetVersionAsArray(const std::string& text);
