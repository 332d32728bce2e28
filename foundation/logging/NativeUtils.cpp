/*
 * Thin C-style wrappers over StringUtils for text conversion and Base64, with one added argument
 * check on the Base64 path.
 */
#include "foundation/logging/NativeUtils.h"

#include <climits>
#include <cstring>

#include "foundation/logging/Logger.h"
#include "foundation/utils/StringUtils.h"

namespace {

const char kComponent[] = "Native-Utils";

}  // namespace

bool utilGetStringFromNativeString(const char* text, std::string& out) {
  return StringUtils::NativeToUTF8(text, out);
}

bool utilGetNativeStringFromString(const std::string& text, std::string& out) {
  return StringUtils::UTF8ToNative(text, out);
}

bool utilGetNativeStringFromArray(const char* text, std::string& out) {
  return StringUtils::UTF8ToNative(text, out);
}

bool utilGetNativeStringFromInt(int value, std::string& out) {
  return StringUtils::IntToNativeString(value, out);
}

bool utilEncodeDataInBase64(const char* data, int length, std::string& out) {
  // The encoded size comes from strlen, not `length`, so encoding stops at the first zero byte.
  const size_t size = data != nullptr ? std::strlen(data) : 0;
  // `length` is only tested for zero; any other value, even a negative one, passes. A size above
  // INT_MAX is rejected because the size is passed on as int.
  if (data == nullptr || length == 0 || size > static_cast<size_t>(INT_MAX)) {
    Logger::getInstance()->logInfo(kComponent, "Invalid arguments to utilEncodeDataInBase64.");
    return false;
  }
  // An empty string succeeds without touching `out`.
  if (size == 0) return true;
  return StringUtils::EncodeDataInBase64(data, static_cast<int>(size), out);
}
