/*
 * Reads a package's manifest of at most 64 KiB as "key=value" lines and keeps its name, version,
 * optional failure point and optional copy pace. Load splits each line at its first "=" and passes
 * the key and value to SetValue, which accepts each known key once and checks the value with
 * IsValidName, IsValidVersion, ParseFailurePoint or ParseNumber. The first bad line ends the load,
 * with the file's path put before the reason. Name and version are checked as present only after
 * every line is read.
 */
#include "peers/install-library/PackageManifest.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "foundation/utils/FileContent.h"

namespace kpm {

namespace {

constexpr size_t kManifestLimit = 64 * 1024;
constexpr uint64_t kMostCopySeconds = 60;

// True only when all of `text` is decimal digits for a number no larger than `max`: "12a" stops
// short of the end, "-1" and "+1" don't start with a digit, and a value past 64 bits reports out
// of range.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end && value <= max;
}

// getline yields no field after a final separator, so one is added: "1.2.3." gives four parts, the
// last one empty, while an empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace

bool PackageManifest::Load(const std::string& packageFolder, std::string& error) {
  const std::string path = packageFolder + "/" + kFileName;
  std::string content;
  if (!KIVOUtils::ReadFileContent(path, kManifestLimit, content, error)) return false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    // Drops the carriage return of a CRLF line so that it doesn't end the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first "=" splits, so a value may itself hold "=".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      error = path + ": line without \"=\": " + line;
      return false;
    }
    if (!SetValue(line.substr(0, equals), line.substr(equals + 1), error)) {
      error = path + ": " + error;
      return false;
    }
  }
  if (name_.empty() || version_.empty()) {
    error = path + ": name or version missing";
    return false;
  }
  return true;
}

bool PackageManifest::SetValue(const std::string& key, const std::string& value,
                               std::string& error) {
  // Each branch also needs its field still unset, so a repeated key falls through to the last
  // branch, and so does an invalid name or version: "name=a b" is refused as a bad key. An empty
  // text and 0 can mean unset because neither is ever accepted.
  if (key == "name" && name_.empty() && IsValidName(value)) {
    name_ = value;
  } else if (key == "version" && version_.empty() && IsValidVersion(value)) {
    version_ = value;
  } else if (key == "fail-at" && !failAt_) {
    failAt_ = ParseFailurePoint(value);
    if (!failAt_) {
      error = "bad fail-at: " + value;
      return false;
    }
  } else if (key == "copy-seconds" && copySeconds_ == 0) {
    uint64_t seconds = 0;
    if (!ParseNumber(value, kMostCopySeconds, seconds) || seconds == 0) {
      error = "bad copy-seconds: " + value;
      return false;
    }
    // The value is at most 60 here, so it fits in an int.
    copySeconds_ = static_cast<int>(seconds);
  } else {
    error = "bad, repeated or unknown key: " + key;
    return false;
  }
  return true;
}

// Takes "percent:code" or "percent:code:resumable": "40:103" gives 40, 103 and not resumable,
// while "100:1" (percent over 99), "40:0" (code 0) and "40:103:x" give nothing.
std::optional<FailurePoint> PackageManifest::ParseFailurePoint(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  uint64_t percent = 0;
  uint64_t code = 0;
  if (!ParseNumber(parts[0], 99, percent) || !ParseNumber(parts[1], UINT32_MAX, code) ||
      code == 0) {
    return std::nullopt;
  }
  if (parts.size() == 3 && parts[2] != "resumable") return std::nullopt;
  return FailurePoint{static_cast<int>(percent), static_cast<uint32_t>(code), parts.size() == 3};
}

bool PackageManifest::IsValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool PackageManifest::IsValidVersion(const std::string& version) {
  const std::vector<std::string> parts = Split(version, '.');
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    uint64_t number = 0;
    if (part.size() > 9 || !ParseNumber(part, 999999999, number)) return false;
  }
  return true;
}

}  // namespace kpm
