/*
 * Tests StringUtils with gtest. Most tests are tables of named cases, and SCOPED_TRACE labels each
 * row so a failure reports its name. The Base64 tests check exact texts, lenient decoding and that
 * failures leave the caller's outputs untouched, using a sentinel pointer and length. The URL
 * tests cover escaping, strict UTF-8 rejection and an encode-decode round trip. The gzip tests
 * build their input with zlib's own deflate, so both round trips and damaged streams are compared
 * against known data. Comparison tables also check that swapping the arguments negates the result.
 */
#include "foundation/utils/StringUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/utils/testing/UtilityLogCapture.h"

namespace {

using Params = std::map<std::string, std::string>;
using Parts = std::vector<std::string>;

// The gzip form of `data`, made with zlib itself.
std::string Gzip(const std::string& data) {
  // windowBits 15+16 makes deflate write the gzip wrapper, matching what GunzipString accepts.
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return "";
  // deflateBound sizes the buffer so that a single Z_FINISH call can finish the stream.
  std::string compressed(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  // An empty string signals a failure here, and callers assert against it, since a real gzip
  // stream is never empty.
  return result == Z_STREAM_END ? compressed : "";
}

std::string EncodeBase64(const std::string& data) {
  std::string out;
  // EncodeDataInBase64 rejects zero-length data, so this helper is only used for non-empty inputs.
  EXPECT_TRUE(StringUtils::EncodeDataInBase64(data.data(), static_cast<int>(data.size()), out));
  return out;
}

std::string AllBytes() {
  std::string bytes;
  // Builds bytes 0 through 255 in order, covering every value including NUL and the high bytes.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(StringUtilsBase64, EncodesTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"three bytes", "abc", "YWJj"},
      {"two bytes pad one", "ab", "YWI="},
      {"one byte pads two", "a", "YQ=="},
      {"six bytes", "foobar", "Zm9vYmFy"},
      {"zero and high bytes", std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases cover zero, one and two padding characters, plus bytes 0x00 and 0xFF that only
    // escape-free binary handling keeps.
    EXPECT_EQ(c.expected, EncodeBase64(c.input));
  }
}

TEST(StringUtilsBase64, EncodeAppendsToOutput) {
  std::string out = "x";
  ASSERT_TRUE(StringUtils::EncodeDataInBase64("abc", 3, out));
  // The encoded text is appended after the existing "x" rather than replacing it.
  EXPECT_EQ("xYWJj", out);
}

TEST(StringUtilsBase64, EncodeRejectsNullOrEmptyInput) {
  testing_support::UtilityLogCapture log;
  std::string out = "kept";
  EXPECT_FALSE(StringUtils::EncodeDataInBase64(nullptr, 3, out));
  EXPECT_FALSE(StringUtils::EncodeDataInBase64("abc", 0, out));
  EXPECT_FALSE(StringUtils::EncodeDataInBase64("abc", -1, out));
  // None of the three rejected calls changes out.
  EXPECT_EQ("kept", out);
  EXPECT_TRUE(log.Has(kivo::WARN, "Invalid arguments to utilEncodeDataInBase64."));
  // The first captured line carries the "StringUtils" component tag.
  EXPECT_EQ("StringUtils", log.Lines().at(0).component);
}

TEST(StringUtilsBase64, DecodesLenientlyTable) {
  struct Case {
    const char* name;
    const char* input;
    std::string expected;
  } cases[] = {
      {"plain", "YWJj", "abc"},
      {"blank skipped", "YW Jj", "abc"},
      {"line breaks skipped", "YW\r\nJj\n", "abc"},
      {"one padding", "YWI=", "ab"},
      {"padding mid text continues", "YQ==YWJj", "aabc"},
      {"in-range non-alphabet counts as zero", "YW:j", "a`#"},
      {"nothing collected", "!!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* bytes = nullptr;
    int length = -1;
    // Any positive length passes the argument check, and the text is read up to its terminator.
    ASSERT_TRUE(StringUtils::DecodeBase64Data(c.input, 1, &bytes, length));
    // For "YW:j", ':' is in the collected range with value 0. 24, 22, 0 and 35 pack to 0x616023,
    // which gives the bytes 'a', '`' and '#'.
    EXPECT_EQ(c.expected, std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)));
    delete[] bytes;
  }
}

TEST(StringUtilsBase64, DecodeFailuresLeaveOutputsUntouched) {
  struct Case {
    const char* name;
    const char* input;
  } cases[] = {
      {"short final group", "YWJ"},
      {"padding first", "=YWJ"},
      {"padding second", "Y=Jj"},
      {"third padding without fourth", "YW=j"},
      {"trailing single character", "YWJjY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::UtilityLogCapture log;
    unsigned char sentinel = 0;
    // The sentinel address and the length of 77 reveal any write to the outputs on a failing
    // decode.
    unsigned char* bytes = &sentinel;
    int length = 77;
    EXPECT_FALSE(StringUtils::DecodeBase64Data(c.input, 1, &bytes, length));
    EXPECT_EQ(&sentinel, bytes);
    EXPECT_EQ(77, length);
    EXPECT_TRUE(log.Has(kivo::WARN, "Failed to decode from base 64."));
  }
}

TEST(StringUtilsBase64, DecodeRejectsInvalidArguments) {
  testing_support::UtilityLogCapture log;
  int length = 5;
  // A null text or a non-positive length fails before decoding, and the length stays 5.
  EXPECT_FALSE(StringUtils::DecodeBase64Data(nullptr, 4, nullptr, length));
  EXPECT_FALSE(StringUtils::DecodeBase64Data("YWJj", 0, nullptr, length));
  EXPECT_EQ(5, length);
  EXPECT_TRUE(log.Has(kivo::WARN, "Invalid arguments to utilDecodeBase64Data."));
}

TEST(StringUtilsBase64, DecodeWithoutOutputArrayGivesLengthOnly) {
  int length = 0;
  // "YWJjZA==" decodes to "abcd", so the length 4 is reported even without an output array.
  ASSERT_TRUE(StringUtils::DecodeBase64Data("YWJjZA==", 8, nullptr, length));
  EXPECT_EQ(4, length);
}

TEST(StringUtilsBase64, RoundTripsEveryByteValue) {
  const std::string data = AllBytes();
  const std::string text = EncodeBase64(data);
  unsigned char* bytes = nullptr;
  int length = 0;
  // Encoding the 256 byte values gives 344 characters, and decoding them must restore every byte.
  ASSERT_TRUE(StringUtils::DecodeBase64Data(text.c_str(), 1, &bytes, length));
  EXPECT_EQ(data, std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)));
  delete[] bytes;
}

TEST(StringUtilsNumbers, NativeStringToLongTable) {
  struct Case {
    const char* name;
    std::string input;
    int64_t expected;
  } cases[] = {
      {"hex lower prefix", "0x1A", 26},
      {"hex upper prefix", "0X1a", 26},
      {"trailing letters", "12abc", 12},
      {"no number", "abc", 0},
      {"leading blanks", "  42", 42},
      {"empty", "", 0},
      {"negative", "-7", -7},
      {"prefix without digits", "0x", 0},
      {"prefix only at position 0", " 0x1A", 0},
      {"largest", "9223372036854775807", LLONG_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, StringUtils::NativeStringToLong(c.input));
  }
}

TEST(StringUtilsNumbers, AtoiStyleParsing) {
  EXPECT_EQ(12, StringUtils::NativeStringToInt("12abc"));
  EXPECT_EQ(0, StringUtils::NativeStringToInt("abc"));
  // strtol skips the leading blank before reading the sign.
  EXPECT_EQ(-3, StringUtils::NativeStringToInt(" -3"));
  // 99999999999 is above INT_MAX, so the clamp saturates it.
  EXPECT_EQ(INT_MAX, StringUtils::NativeStringToInt("99999999999"));
  // UTF8ToLong keeps the 64-bit value and stops at the trailing 'x'.
  EXPECT_EQ(-5000000000LL, StringUtils::UTF8ToLong("-5000000000x"));
}

TEST(StringUtilsNumbers, Formats) {
  std::string out;
  EXPECT_TRUE(StringUtils::IntToNativeString(-3, out));
  EXPECT_EQ("-3", out);
  EXPECT_EQ("42", StringUtils::IntToUTF8(42));
  EXPECT_TRUE(StringUtils::LongToNativeString(LLONG_MIN, out));
  // LLONG_MIN prints in full with "%lld".
  EXPECT_EQ("-9223372036854775808", out);
  EXPECT_EQ("1234567890123", StringUtils::LongToUTF8(1234567890123L));
  EXPECT_TRUE(StringUtils::DoubleToNativeString(1.5, out));
  // "%f" always prints six digits after the point.
  EXPECT_EQ("1.500000", out);
}

TEST(StringUtilsText, ConversionsCopyAndNullGivesEmpty) {
  std::string out = "old";
  // The cast picks the const char* overload, where a null pointer gives "".
  EXPECT_TRUE(StringUtils::UTF8ToNative(static_cast<const char*>(nullptr), out));
  EXPECT_EQ("", out);
  EXPECT_TRUE(StringUtils::NativeToUTF8(static_cast<const char*>(nullptr), out));
  EXPECT_EQ("", out);
  EXPECT_EQ("h\xC3\xA9", StringUtils::NativeToUTF8(std::string("h\xC3\xA9")));
}

TEST(StringUtilsText, CaseFoldingTouchesAsciiOnly) {
  // The bytes C3 89 and C3 A9 (É and é in UTF-8) pass through unchanged, while the ASCII letters
  // change case.
  EXPECT_EQ("abc-\xC3\x89z", StringUtils::ToLower("AbC-\xC3\x89Z"));
  EXPECT_EQ("ABC-\xC3\xA9Z", StringUtils::ToUpper("aBc-\xC3\xA9z"));
}

TEST(StringUtilsText, GUIDStringIsUpperCaseUuidText) {
  std::string first, second;
  ASSERT_TRUE(StringUtils::GUIDString(first));
  ASSERT_TRUE(StringUtils::GUIDString(second));
  ASSERT_EQ(36u, first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    // The dash positions are the same ones IsGUIDString checks.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ('-', first[i]);
    } else {
      EXPECT_NE(nullptr, std::strchr("0123456789ABCDEF", first[i]));
    }
  }
  // Two random UUIDs are expected to differ.
  EXPECT_NE(first, second);
  EXPECT_TRUE(StringUtils::IsGUIDString(first));
}

TEST(StringUtilsText, IsGUIDStringTakesBareAndBracedGuidsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"5E1F0000-0000-4000-8000-00000000A11C", true},
      {"{5e1f0000-0000-4000-8000-00000000a11c}", true},
      {"{5E1F0000-0000-4000-8000-00000000A11C", false},
      {"5E1F0000-0000-4000-8000-00000000A11", false},
      {"5E1F0000-0000-4000-8000-00000000A11CD", false},
      {"5E1F0000_0000-4000-8000-00000000A11C", false},
      {"5E1F0000-0000-4000-8000-00000000A11G", false},
      {"", false},
  };
  for (const auto& [text, guid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(StringUtils::IsGUIDString(text), guid);
  }
}

TEST(StringUtilsText, GetLastErrorString) {
  EXPECT_EQ(std::string("Error 2 ") + std::strerror(2), StringUtils::GetLastErrorString(2));
  // errno is set just before the call, so -1 picks it up.
  errno = EACCES;
  EXPECT_EQ("Error " + std::to_string(EACCES) + " " + std::strerror(EACCES),
            StringUtils::GetLastErrorString(-1));
}

TEST(StringUtilsLists, SplitTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string separator;
    Parts expected;
  } cases[] = {
      {"two parts", "a,b", ",", {"a", "b"}},
      {"empty text", "", ",", {}},
      {"no separator in text", "abc", ",", {"abc"}},
      {"empty middle part", "a..b", ".", {"a", "", "b"}},
      {"leading separator", ".a", ".", {"", "a"}},
      {"trailing separator", "a.b.", ".", {"a", "b", ""}},
      {"long separator", "a::b", "::", {"a", "b"}},
      {"empty separator", "abc", "", {"abc"}},
      {"empty separator and text", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "stale" entry checks that SplitStrings clears out before splitting.
    Parts out = {"stale"};
    EXPECT_EQ(static_cast<int>(c.expected.size()),
              StringUtils::SplitStrings(out, c.text, c.separator));
    EXPECT_EQ(c.expected, out);
  }
}

TEST(StringUtilsLists, Combine) {
  EXPECT_EQ("", StringUtils::CombineStrings({}, ","));
  EXPECT_EQ("a", StringUtils::CombineStrings({"a"}, ","));
  EXPECT_EQ("a, b, c", StringUtils::CombineStrings({"a", "b", "c"}, ", "));
  // Two empty parts still get one separator between them.
  EXPECT_EQ(",", StringUtils::CombineStrings({"", ""}, ","));
}

TEST(StringUtilsLists, ReplaceTable) {
  struct Case {
    const char* name;
    std::string text, from, to, expected;
  } cases[] = {
      {"inserted text not searched again", "aaa", "a", "aa", "aaaaaa"},
      {"removal", "abcabc", "b", "", "acac"},
      {"empty search text does nothing", "abc", "", "x", "abc"},
      {"overlapping result", "abab", "ab", "ba", "baba"},
      {"no occurrence", "abc", "z", "y", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    StringUtils::Replace(text, c.from, c.to);
    EXPECT_EQ(c.expected, text);
  }
}

TEST(StringUtilsUrl, QueryParamsTable) {
  struct Case {
    const char* name;
    std::string url;
    Params expected;
  } cases[] = {
      {"two pairs", "p?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"nothing after mark", "p?", {}},
      {"no mark", "p", {}},
      {"third part dropped", "p?a=1=2", {{"a", "1"}}},
      {"piece without value", "p?a&b=", {{"a", ""}, {"b", ""}}},
      {"empty pieces skipped", "p?a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"later key overwrites", "p?a=1&a=3", {{"a", "3"}}},
      {"values not decoded", "p?u=a%20b", {{"u", "a%20b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params params;
    EXPECT_TRUE(StringUtils::GetURLQueryParamsList(c.url, params));
    EXPECT_EQ(c.expected, params);
  }
}

TEST(StringUtilsUrl, QueryParamsAddToMapAndRejectEmptyUrl) {
  Params params = {{"z", "9"}};
  EXPECT_TRUE(StringUtils::GetURLQueryParamsList("p?a=1", params));
  // The existing "z" entry stays beside the newly added "a".
  EXPECT_EQ((Params{{"a", "1"}, {"z", "9"}}), params);
  EXPECT_FALSE(StringUtils::GetURLQueryParamsList("", params));
}

TEST(StringUtilsUrl, EncodeTable) {
  struct Case {
    const char* name;
    std::string input, expected;
  } cases[] = {
      {"blank", "a b", "a%20b"},
      {"the fourteen", ":/?#[]@$&+,;= ", "%3A%2F%3F%23%5B%5D%40%24%26%2B%2C%3B%3D%20"},
      {"kept characters", "Az09-._~!'()*", "Az09-._~!'()*"},
      {"percent", "100%", "100%25"},
      {"never legal", "\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"control byte", "a\nb", "a%0Ab"},
      {"multibyte", "\xC3\xA9", "%C3%A9"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.input;
    EXPECT_TRUE(StringUtils::GetURLEncodedString(text));
    EXPECT_EQ(c.expected, text);
  }
}

TEST(StringUtilsUrl, EncodeRejectsInvalidUtf8) {
  std::string text = "a\xFF";
  EXPECT_FALSE(StringUtils::GetURLEncodedString(text));
  // A failing encode leaves the invalid text as it was.
  EXPECT_EQ("a\xFF", text);
}

TEST(StringUtilsUrl, DecodeTable) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    std::string expected;
  } cases[] = {
      {"blank", "a%20b", true, "a b"},
      {"lower-case hex", "%c3%A9", true, "\xC3\xA9"},
      {"plus kept", "a+b", true, "a+b"},
      {"empty", "", true, ""},
      {"lone percent", "100%", false, "100%"},
      {"one digit", "%2", false, "%2"},
      {"not hex", "%zz1", false, "%zz1"},
      {"result not utf-8", "a%FF", false, "a%FF"},
      {"text not utf-8", "\xC3%A9", false, "\xC3%A9"},
      {"overlong form", "%C0%AF", false, "%C0%AF"},
      {"surrogate", "%ED%A0%80", false, "%ED%A0%80"},
      {"past U+10FFFF", "%F4%90%80%80", false, "%F4%90%80%80"},
      {"cut sequence", "%E2%82", false, "%E2%82"},
      {"four-byte sequence", "%F0%9F%98%80", true, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.input;
    EXPECT_EQ(c.ok, StringUtils::GetURLDecodedString(text));
    EXPECT_EQ(c.expected, text);
  }
}

TEST(StringUtilsUrl, EncodeThenDecodeRestoresText) {
  // The "%41" must come back as written, not as "A". This works because "%" is encoded as "%25".
  const std::string original = "q=a b&c/d?e#f%41 \xE2\x82\xAC \xF0\x9F\x98\x80";
  std::string text = original;
  ASSERT_TRUE(StringUtils::GetURLEncodedString(text));
  ASSERT_TRUE(StringUtils::GetURLDecodedString(text));
  EXPECT_EQ(original, text);
}

TEST(StringUtilsVersions, NumericalComparisonTable) {
  struct Case {
    const char* name;
    std::string a, b;
    int expected;
  } cases[] = {
      {"major decides", "10.0", "9.9", 1},
      {"more parts is greater", "1.2", "1.2.0", -1},
      {"leading zero", "1.02", "1.2", 0},
      {"numbers not text", "2", "10", -1},
      {"empty below zero", "", "0", -1},
      {"both empty", "", "", 0},
      {"hex part", "0x10", "16", 0},
      {"non-numeric part is zero", "1.a", "1.0", 0},
      {"later part decides", "1.3", "1.2.9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, StringUtils::CompareNumericalVersionStrings(c.a, c.b));
    // Swapping the arguments must negate the result.
    EXPECT_EQ(-c.expected, StringUtils::CompareNumericalVersionStrings(c.b, c.a));
  }
}

TEST(StringUtilsVersions, VersionAsArray) {
  // The parts read as 1, 26 from hex, 0 for "b", and 5000000000, which needs 64 bits.
  EXPECT_EQ((std::vector<int64_t>{1, 26, 0, 5000000000}), GetVersionAsArray("1.0x1A.b.5000000000"));
  EXPECT_TRUE(GetVersionAsArray("").empty());
}

TEST(StringUtilsVersions, PackageVersionParsingTable) {
  struct Case {
    const char* name;
    std::string text;
    int64_t expected[4];
  } cases[] = {
      {"four parts", "5.0.1.381", {5, 0, 1, 381}},
      {"fields without a part untouched", "1.2", {1, 2, 9, 9}},
      {"atoi reading", "7b.x.0x10.-2", {7, 0, 0, -2}},
      {"fifth part ignored", "1.2.3.4.5", {1, 2, 3, 4}},
      {"empty text", "", {9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields start at 9, so any field left untouched by parsing stays visible.
    StringUtils::PackageVersion version{9, 9, 9, 9};
    // In "7b.x.0x10.-2", atoi-style reading gives 7, 0, 0 for "0x10" read as decimal, and -2.
    EXPECT_TRUE(StringUtils::GetPackageVersionFromPackageVersionString(c.text, version));
    EXPECT_EQ(c.expected[0], version.major);
    EXPECT_EQ(c.expected[1], version.minor);
    EXPECT_EQ(c.expected[2], version.revision);
    EXPECT_EQ(c.expected[3], version.build);
  }
}

TEST(StringUtilsVersions, PackageVersionComparisonTable) {
  struct Case {
    const char* name;
    StringUtils::PackageVersion a, b;
    int expected;
  } cases[] = {
      {"build decides", {5, 0, 1, 381}, {5, 0, 1, 400}, -1},
      {"equal", {5, 0, 1, 381}, {5, 0, 1, 381}, 0},
      {"first difference decides", {6, 0, 0, 0}, {5, 9, 9, 9}, 1},
      {"signed", {-1, 0, 0, 0}, {0, 0, 0, 0}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, StringUtils::ComparePackageVersion(c.a, c.b));
    EXPECT_EQ(-c.expected, StringUtils::ComparePackageVersion(c.b, c.a));
  }
}

TEST(StringUtilsGunzip, RoundTripsTable) {
  std::string varied;
  // Builds 100000 bytes of varying values, which compress less well than repeated text.
  for (int i = 0; i < 100000; ++i) varied.push_back(static_cast<char>((i * 7919) % 251));
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"short text", "hello, gzip"}, {"one byte", "x"},
      {"empty payload", ""},         {"high ratio", std::string(1 << 20, 'a')},
      {"varied bytes", varied},      {"every byte value", AllBytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string compressed = Gzip(c.data);
    ASSERT_FALSE(compressed.empty());
    // "stale" checks that out is replaced by the decoded data.
    std::string out = "stale";
    EXPECT_TRUE(StringUtils::GunzipString(compressed, out));
    EXPECT_EQ(c.data, out);
  }
}

TEST(StringUtilsGunzip, EmptyInputGivesEmptyOutput) {
  std::string out = "stale";
  // An empty input takes the early return and still clears out.
  EXPECT_TRUE(StringUtils::GunzipString("", out));
  EXPECT_EQ("", out);
}

TEST(StringUtilsGunzip, MembersOneAfterAnotherAllCount) {
  const std::string first(20000, 'a');
  const std::string second = "and the second member";
  std::string out;
  // Two members back to back must decode as the concatenation of their payloads.
  ASSERT_TRUE(StringUtils::GunzipString(Gzip(first) + Gzip(second), out));
  EXPECT_EQ(first + second, out);
}

TEST(StringUtilsGunzip, BrokenStreamsFail) {
  const std::string good = Gzip(std::string(5000, 'q') + "tail of the payload");
  ASSERT_GT(good.size(), 30u);
  std::string corrupt = good;
  // Flipping bits in the middle of the deflate data corrupts it.
  corrupt[good.size() / 2] = static_cast<char>(corrupt[good.size() / 2] ^ 0x55);
  std::string badChecksum = good;
  // The gzip trailer is a CRC-32 followed by a 4-byte length. size-6 lies inside the CRC, so the
  // data decodes but the check fails.
  badChecksum[good.size() - 6] = static_cast<char>(badChecksum[good.size() - 6] ^ 0x01);
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"trailer cut", good.substr(0, good.size() - 4)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"corrupt data", corrupt},
      {"bad checksum", badChecksum},
      {"not gzip", "plain text, not compressed"},
      {"single byte", "\x1f"},
      {"garbage after the member", good + "trailing garbage"},
      {"second member cut", good + good.substr(0, good.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    EXPECT_FALSE(StringUtils::GunzipString(c.input, out));
    // Every failure leaves out empty.
    EXPECT_EQ("", out);
  }
}

}  // namespace
