/*
 * Implements the StringUtils helpers: native/UTF-8 copies, number formatting and parsing, UUID
 * texts, errno messages, Base64, URL escaping, gzip inflation, splitting and joining, and
 * dotted-version handling. The anonymous-namespace helpers each serve one family of public
 * methods. The Base64 value table and the group and text decoders feed DecodeBase64Data, the
 * strict UTF-8 checker guards both URL methods, and the gzip member test lets GunzipString carry
 * on across concatenated members. Version parsing reuses SplitStrings with NativeStringToInt or
 * NativeStringToLong, so version parts follow the same leading-number rules. The only shared state
 * is the Base64 value table, built once on first use.
 */
#include "foundation/utils/StringUtils.h"

#include <uuid/uuid.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "foundation/utils/FormatString.h"
#include "foundation/utils/UtilityLog.h"

namespace {

// Component tag passed to every UtilityLog call, so logged Base64 failures can be filtered by it.
const char kComponent[] = "StringUtils";
// Each character's index is its 6-bit value. EncodeDataInBase64 indexes into this string, and
// Base64Values builds the inverse.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Output growth floor, so that tiny inputs still make progress.
const size_t kMinGunzipGrowth = 4096;

// Value of each Base64 character by byte; 0 for bytes outside the alphabet.
const std::array<unsigned char, 256>& Base64Values() {
  // The function-local static is initialized once, on first call, and C++11 makes that
  // initialization thread-safe. Because table{} zeroes every entry, '=' and in-range non-alphabet
  // bytes such as ':' decode as 0.
  static const std::array<unsigned char, 256> values = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char i = 0; i < 64; ++i)
      table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return table;
  }();
  return values;
}

// The range '0' through 'z' includes '=', so padding enters groups and is checked there. It also
// includes punctuation such as ':', '[' or '`', which is collected and decodes as 0. Blanks, line
// breaks and all other bytes are skipped.
bool IsCollectedBase64Byte(unsigned char c) {
  return (c >= '0' && c <= 'z') || c == '+' || c == '/';
}

// Appends the 1 to 3 bytes of one group of four; false for misplaced padding.
bool DecodeBase64Group(const unsigned char group[4], std::string& bytes) {
  // A '=' in either of the first two positions leaves fewer than 8 bits, which is not enough for
  // even one byte, so the group is rejected.
  if (group[0] == '=' || group[1] == '=') return false;
  // Padding may only run to the end of the group. "YW=j" is rejected, while "YW==" and "YWI="
  // pass.
  if (group[2] == '=' && group[3] != '=') return false;
  const auto& values = Base64Values();
  // The four 6-bit values pack into 24 bits, with '=' contributing 0. For "YWI=", the values 24,
  // 22, 8 and 0 give 0x616200. That yields 'a' and 'b', and the third byte is dropped because
  // group[3] is '='.
  const uint32_t bits = (values[group[0]] << 18) | (values[group[1]] << 12) |
                        (values[group[2]] << 6) | values[group[3]];
  bytes.push_back(static_cast<char>(bits >> 16));
  if (group[2] != '=') bytes.push_back(static_cast<char>((bits >> 8) & 0xFF));
  if (group[3] != '=') bytes.push_back(static_cast<char>(bits & 0xFF));
  return true;
}

// Groups decode independently, so padding in the middle of the text ends only its own group.
// "YQ==YWJj" decodes to "a" followed by "abc".
bool DecodeBase64Text(const char* text, std::string& bytes) {
  unsigned char group[4];
  int collected = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!IsCollectedBase64Byte(c)) continue;
    group[collected++] = c;
    if (collected < 4) continue;
    if (!DecodeBase64Group(group, bytes)) return false;
    collected = 0;
  }
  // One to three collected characters left over make the text fail, as with "YWJ" or "YWJjY". The
  // bytes already appended are thrown away by the caller.
  return collected == 0;
}

// Bytes in the UTF-8 sequence that `lead` starts (0 for a byte no sequence
// starts) and the lead's payload bits.
size_t UTF8SequenceLength(unsigned char lead, uint32_t& point) {
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  // Lead bytes 0xC0 and 0xC1 are excluded here because they could only begin overlong two-byte
  // forms of ASCII, so they get length 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    point = lead & 0x1F;
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    point = lead & 0x0F;
    return 3;
  }
  // Lead bytes above 0xF4 are excluded. 0xF4 itself still needs the range check on the decoded
  // point in IsValidUTF8.
  if (lead >= 0xF0 && lead <= 0xF4) {
    point = lead & 0x07;
    return 4;
  }
  return 0;
}

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    const size_t length = UTF8SequenceLength(static_cast<unsigned char>(text[i]), point);
    // A length of 0 rejects stray continuation bytes and the leads 0xF5 to 0xFF. Since i < size,
    // size - i cannot underflow, and it catches a sequence cut off at the end, such as E2 82.
    if (length == 0 || text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      // Every continuation byte must have the form 10xxxxxx. Its low six bits are then shifted
      // into point.
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Two-byte overlongs are already excluded by the lead-byte check. Three- and four-byte forms
    // are checked here: E0 80 80 decodes to 0, which is below 0x800, and is rejected.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000)) return false;
    // ED A0 80 decodes to 0xD800, a surrogate. F4 90 80 80 decodes to 0x110000, past the last code
    // point. Both are rejected.
    if ((point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// Kept as they are: RFC 3986 unreserved and reserved characters, less the
// fourteen escaped on purpose; "%" is always escaped so decoding restores the text.
bool IsKeptInURL(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The '\0' test is needed because strchr would match the string's terminator, which would keep
  // NUL bytes unescaped.
  return c != '\0' && std::strchr("-._~!'()*", c) != nullptr;
}

// Returns -1 for any character that is not a hex digit, which GetURLDecodedString treats as a
// malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool StartsWithHexPrefix(const std::string& text) {
  // The prefix is only recognized at index 0. " 0x1A" is therefore read as decimal, which stops at
  // 'x' and gives 0.
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

bool StringUtils::NativeToUTF8(const char* text, std::string& out, void*) {
  out = text != nullptr ? text : "";
  return true;
}

bool StringUtils::NativeToUTF8(const std::string& text, std::string& out, void*) {
  out = text;
  return true;
}

std::string StringUtils::NativeToUTF8(const std::string& text, void*) { return text; }

bool StringUtils::UTF8ToNative(const char* text, std::string& out, void*) {
  out = text != nullptr ? text : "";
  return true;
}

bool StringUtils::UTF8ToNative(const std::string& text, std::string& out, void*) {
  out = text;
  return true;
}

std::string StringUtils::UTF8ToNative(const std::string& text, void*) { return text; }

bool StringUtils::IntToNativeString(int value, std::string& out, void*) {
  out = KIVOUtils::FormatString("%d", value);
  return true;
}

std::string StringUtils::IntToNativeString(int value) {
  return KIVOUtils::FormatString("%d", value);
}

std::string StringUtils::IntToUTF8(int value) { return KIVOUtils::FormatString("%d", value); }

bool StringUtils::LongToNativeString(long long value, std::string& out) {
  out = KIVOUtils::FormatString("%lld", value);
  return true;
}

std::string StringUtils::LongToUTF8(long value) { return KIVOUtils::FormatString("%ld", value); }

bool StringUtils::DoubleToNativeString(double value, std::string& out) {
  out = KIVOUtils::FormatString("%f", value);
  return true;
}

int StringUtils::NativeStringToInt(const std::string& text, void*) {
  // On overflow strtol saturates at LONG_MIN or LONG_MAX. The clamp then narrows the result to the
  // int range, so "99999999999" gives INT_MAX.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

long long StringUtils::UTF8ToLong(const std::string& text, void*) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

int64_t StringUtils::NativeStringToLong(const std::string& text, void*) {
  // An empty text returns 0 without creating a stream.
  if (text.empty()) return 0;
  std::istringstream stream(text);
  // In hex mode the extraction accepts the "0x" prefix itself, so "0x1A" gives 26. A bare "0x"
  // fails the read and leaves 0.
  if (StartsWithHexPrefix(text)) stream >> std::hex;
  long long value = 0;  // stays 0 when no number starts the text
  // A failed extraction stores 0. Reading stops at the first character that does not fit the base,
  // so "12abc" gives 12.
  stream >> value;
  return value;
}

bool StringUtils::GUIDString(std::string& out) {
  uuid_t id;
  uuid_generate_random(id);
  // Holds the 36 UUID characters plus the terminator that uuid_unparse_upper writes.
  char text[37];
  uuid_unparse_upper(id, text);
  out = text;
  return true;
}

bool StringUtils::IsGUIDString(const std::string& text) {
  // Braces are stripped only when both are present around 36 characters. A text with only the
  // opening brace stays 37 characters long and fails the length check.
  const std::string bare =
      text.size() == 38 && text.front() == '{' && text.back() == '}' ? text.substr(1, 36) : text;
  if (bare.size() != 36) return false;
  for (size_t i = 0; i < bare.size(); ++i) {
    // The dashes must sit at indexes 8, 13, 18 and 23, and every other character must be a hex
    // digit of either case.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? bare[i] != '-' : !std::isxdigit(static_cast<unsigned char>(bare[i]))) return false;
  }
  return true;
}

std::string StringUtils::GetLastErrorString(int code) {
  // errno is read before any other call runs, so the formatting below cannot change the code being
  // reported.
  if (code == -1) code = errno;
  char buffer[256];
  // The GNU strerror_r returns a message pointer that may point to a static string rather than to
  // buffer. That is why the returned pointer is formatted instead of buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return KIVOUtils::FormatString("Error %d %s", code, text);
}

std::string StringUtils::ToLower(const std::string& text) {
  std::string lower(text);
  // The comparison is on bytes, so locale plays no part. UTF-8 multibyte bytes are all 0x80 or
  // above and pass through unchanged.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string StringUtils::ToUpper(const std::string& text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool StringUtils::EncodeDataInBase64(const char* data, int length, std::string& out, void* logger) {
  // Arguments are checked before out is touched, so out keeps its contents on failure.
  if (data == nullptr || length <= 0) {
    KIVOUtils::UtilityLog(logger, kivo::WARN, kComponent,
                          "Invalid arguments to utilEncodeDataInBase64.");
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const size_t size = static_cast<size_t>(length);
  // Four characters are needed per started group of three bytes. For example, 4 input bytes
  // reserve (4+2)/3*4 = 8 characters.
  out.reserve(out.size() + (size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const size_t left = size - i;
    // Bytes past the end of the input count as zero, so a short final group still packs into 24
    // bits.
    const uint32_t bits =
        (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
    out.push_back(kBase64Alphabet[(bits >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(bits >> 12) & 0x3F]);
    // Worked example: "ab" gives bits 0x616200, producing 'Y', 'W' and 'I'. The fourth position
    // becomes '=' because left is 2.
    out.push_back(left > 1 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=');
    out.push_back(left > 2 ? kBase64Alphabet[bits & 0x3F] : '=');
  }
  return true;
}

bool StringUtils::DecodeBase64Data(const char* text, int length, unsigned char** out,
                                   int& outLength, void* logger) {
  if (text == nullptr || length <= 0) {
    KIVOUtils::UtilityLog(logger, kivo::WARN, kComponent,
                          "Invalid arguments to utilDecodeBase64Data.");
    return false;
  }
  std::string bytes;
  // The size is bounded by INT_MAX because outLength is an int. The decoded bytes are kept in a
  // local string, so the caller's outputs stay untouched on any failure.
  if (!DecodeBase64Text(text, bytes) || bytes.size() > static_cast<size_t>(INT_MAX)) {
    KIVOUtils::UtilityLog(logger, kivo::WARN, kComponent, "Failed to decode from base 64.");
    return false;
  }
  // With a null out, only the length is reported. An empty result, such as from "!!", leaves *out
  // unchanged and sets outLength to 0.
  if (out != nullptr && !bytes.empty()) {
    *out = new unsigned char[bytes.size()];
    std::memcpy(*out, bytes.data(), bytes.size());
  }
  outLength = static_cast<int>(bytes.size());
  return true;
}

bool StringUtils::GetURLEncodedString(std::string& text) {
  // Validation runs before any output is built, so a false return leaves text exactly as it was.
  if (!IsValidUTF8(text)) return false;
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsKeptInURL(byte)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      // Each byte is escaped separately as two upper-case hex digits, high nibble first. For
      // example, é (C3 A9) becomes "%C3%A9".
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  text.swap(encoded);
  return true;
}

bool StringUtils::GetURLDecodedString(std::string& text) {
  // The input itself must be valid UTF-8. "\xC3%A9" is rejected even though its decoded form would
  // be valid.
  if (!IsValidUTF8(text)) return false;
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Bounds are checked before reading. A lone "%" or a single digit, as in "100%" or "%2",
    // yields -1 and fails.
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    decoded.push_back(static_cast<char>(high * 16 + low));
    // Together with the loop's ++, this skips the whole three-character escape. '+' is copied as
    // it stands and is not turned into a blank.
    i += 2;
  }
  // Escaped bytes can form invalid UTF-8, such as "%FF" or "%C0%AF", so the decoded result is
  // checked again.
  if (!IsValidUTF8(decoded)) return false;
  text.swap(decoded);
  return true;
}

namespace {

bool StartsGzipMember(const Bytef* bytes, uInt size) {
  // 0x1f 0x8b are the gzip magic ID bytes that open every member.
  return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

}  // namespace

bool StringUtils::GunzipString(const std::string& compressed, std::string& out) {
  // out is cleared first, so it is empty on every failure return.
  out.clear();
  if (compressed.empty()) return true;
  // avail_in is a uInt, so a larger input cannot be described to zlib in a single stream setup.
  if (compressed.size() > std::numeric_limits<uInt>::max()) return false;
  z_stream stream{};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  // windowBits 15+16 selects the maximum window and accepts only the gzip wrapper, so zlib-wrapped
  // or raw deflate data fail.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;

  // The buffer grows by at least 4096 bytes. A 100-byte input grows 4096 at a time, and a 1 MB
  // input grows by 512 KB.
  const size_t growth = std::max(compressed.size() / 2, kMinGunzipGrowth);
  std::string buffer(compressed.size(), '\0');
  size_t produced = 0;
  int result = Z_OK;
  // The loop ends on Z_STREAM_END with no input left, or on any error. This includes Z_BUF_ERROR
  // when input runs out in the middle of a stream.
  while (result == Z_OK) {
    if (produced == buffer.size()) {
      // If growing would pass max_size, the loop stops with result still Z_OK, so ended is false
      // and the call fails.
      if (buffer.size() > buffer.max_size() - growth) break;
      buffer.resize(buffer.size() + growth);
    }
    // avail_out is a uInt, so at most its maximum is offered per inflate call.
    const size_t room =
        std::min<size_t>(buffer.size() - produced, std::numeric_limits<uInt>::max());
    stream.next_out = reinterpret_cast<Bytef*>(&buffer[produced]);
    stream.avail_out = static_cast<uInt>(room);
    result = inflate(&stream, Z_SYNC_FLUSH);
    // The bytes written in this call are the offered room minus what zlib left unused.
    produced += room - stream.avail_out;
    // Members follow one another as gzip writes them; anything else after a
    // member is damage, not data to drop silently.
    if (result == Z_STREAM_END && stream.avail_in > 0) {
      if (!StartsGzipMember(stream.next_in, stream.avail_in)) {
        result = Z_DATA_ERROR;
        break;
      }
      // inflateReset returns Z_OK, so the loop continues and the next member's output is appended
      // after produced.
      result = inflateReset(&stream);
    }
  }
  // inflateEnd runs on every path that passed inflateInit2, releasing zlib's state even after an
  // error.
  const bool ended = inflateEnd(&stream) == Z_OK && result == Z_STREAM_END;
  if (!ended) return false;
  buffer.resize(produced);
  out.swap(buffer);
  return true;
}

int StringUtils::SplitStrings(std::vector<std::string>& out, const std::string& text,
                              const std::string& separator) {
  out.clear();
  // An empty text returns before the separator is checked, so an empty text with an empty
  // separator gives zero parts.
  if (text.empty()) return 0;
  if (separator.empty()) {
    out.push_back(text);
    return 1;
  }
  size_t start = 0;
  // Trace for "a..b" with ".": a match at 1 gives "a", a match at 2 gives "", then npos leads to
  // the final push of "b".
  for (size_t found = text.find(separator); found != std::string::npos;
       found = text.find(separator, start)) {
    out.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  // The remainder after the last separator is always added. A trailing separator therefore gives a
  // final "".
  out.push_back(text.substr(start));
  return static_cast<int>(out.size());
}

std::string StringUtils::CombineStrings(const std::vector<std::string>& parts,
                                        const std::string& separator) {
  std::string combined;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part except the first, so {"", ""} gives ",".
    if (i > 0) combined += separator;
    combined += parts[i];
  }
  return combined;
}

void StringUtils::Replace(std::string& text, const std::string& from, const std::string& to) {
  // An empty from would match at every position, so the method returns without doing anything.
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // The search resumes after the inserted text. "aaa" with "a" replaced by "aa" gives "aaaaaa".
    // For "abab" with "ab" replaced by "ba", the "ab" that spans the first replacement in "baab"
    // is never found.
    at += to.size();
  }
}

bool StringUtils::GetURLQueryParamsList(const std::string& url,
                                        std::map<std::string, std::string>& params) {
  if (url.empty()) return false;
  const size_t mark = url.find('?');
  // A URL with no '?' succeeds and leaves params as it was.
  if (mark == std::string::npos) return true;
  std::vector<std::string> pieces;
  // The query runs from the first '?' to the end of the URL.
  SplitStrings(pieces, url.substr(mark + 1), "&");
  for (const auto& piece : pieces) {
    // Empty pieces, which come from "&&" or a trailing "&", are skipped.
    if (piece.empty()) continue;
    std::vector<std::string> parts;
    SplitStrings(parts, piece, "=");
    // A non-empty piece always yields at least one part, so parts[0] exists. Any third part is
    // dropped ("a=1=2" gives a=1). A later key overwrites an earlier one, and entries already in
    // the map stay.
    params[parts[0]] = parts.size() > 1 ? parts[1] : "";
  }
  return true;
}

bool StringUtils::GetPackageVersionFromPackageVersionString(const std::string& text,
                                                            PackageVersion& version) {
  std::vector<std::string> parts;
  SplitStrings(parts, text, ".");
  int64_t* fields[] = {&version.major, &version.minor, &version.revision, &version.build};
  // NativeStringToInt reads decimal only, so "0x10" gives 0. Fields with no matching part keep
  // their values, and a fifth part is ignored.
  for (size_t i = 0; i < parts.size() && i < 4; ++i) *fields[i] = NativeStringToInt(parts[i]);
  return true;
}

int StringUtils::ComparePackageVersion(const PackageVersion& a, const PackageVersion& b) {
  const int64_t left[] = {a.major, a.minor, a.revision, a.build};
  const int64_t right[] = {b.major, b.minor, b.revision, b.build};
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

int StringUtils::CompareNumericalVersionStrings(const std::string& a, const std::string& b) {
  // Parts are read with NativeStringToLong, so "0x10" equals "16" and "1.02" equals "1.2".
  const std::vector<int64_t> left = GetVersionAsArray(a);
  const std::vector<int64_t> right = GetVersionAsArray(b);
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  // When the common parts are equal, the longer array is greater, so "1.2" < "1.2.0" and "" < "0".
  return left.size() < right.size() ? -1 : 1;
}

std::vector<int64_t> GetVersionAsArray(const std::string& text) {
  std::vector<std::string> parts;
  StringUtils::SplitStrings(parts, text, ".");
  std::vector<int64_t> numbers;
  numbers.reserve(parts.size());
  // A part with no leading number becomes 0, so "1.a" compares equal to "1.0".
  for (const auto& part : parts) numbers.push_back(StringUtils::NativeStringToLong(part));
  return numbers;
}
