/*
 * Answers questions about the machine that Linux cannot, from one JSON facts file found through
 * QUORVANE_FACTS or QUORVANE_ROOT. Every public query calls ReadFacts afresh, which reads the
 * whole file, parses it strictly and keeps only a top-level object. No state is shared between
 * calls, so the file may change between them. Member finds names in any ASCII case, and small
 * readers check each value's type and range. Any failure yields a null value, which each query
 * turns into its default.
 */
#include "platform/facts/PlatformFacts.h"

#include <json/json.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "platform/posix/RegularFile.h"

namespace platform {
namespace {

// A facts file is a few hundred bytes; anything past this is not one.
constexpr size_t kMaxFactsSize = 1 << 20;
// Past any real display's width or height.
constexpr int64_t kMaxPixels = 65535;
constexpr int64_t kMaxDotsPerInch = 10000;
constexpr int64_t kMaxOpenGLVersion = 99;
constexpr char kDefaultSystemVolumeName[] = "System HD";
constexpr int64_t kDefaultOpenGLVersion = 4;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Both sides must end together: "osVersionX" against "osVersion" stops at the end of b with i
// still short of a.size(), so it answers false. The unsigned char casts keep bytes above 127 from
// reaching std::tolower as negative values.
bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The whole facts file; false when it is absent, not a regular file (a pipe
// put in its place is refused, not waited on), or too large.
bool ReadFactsText(std::string& text) {
  const ScopedFd fd = OpenRegularFile(PlatformFacts::FactsPath());
  if (!fd.valid()) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    // The limit is written as a subtraction so it cannot overflow. Text never exceeds
    // kMaxFactsSize, so the difference stays non-negative. With 1,048,000 bytes held only 576 more
    // fit, so a 4096-byte chunk fails the read.
    if (got < 0 || static_cast<size_t>(got) > kMaxFactsSize - text.size()) return false;
    text.append(chunk, static_cast<size_t>(got));
  }
}

// The file's top-level object; a null value when absent, too large or malformed.
Json::Value ReadFacts() {
  std::string text;
  // An empty file is refused before parsing, so it gives defaults just as an absent one does.
  if (!ReadFactsText(text) || text.empty()) return Json::Value();
  Json::CharReaderBuilder builder;
  // failIfExtra turns text after the top-level value, such as "{...} x", into a parse failure
  // instead of being ignored.
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value facts;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &facts, &errors))
      return Json::Value();
  } catch (const std::exception&) {  // nesting past the reader's limit
    return Json::Value();
  }
  // A valid document that is an array, number or text still counts as no facts.
  return facts.isObject() ? facts : Json::Value();
}

// The member of `object` named `name` in any ASCII case; null when none.
Json::Value Member(const Json::Value& object, const char* name) {
  if (!object.isObject()) return Json::Value();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualsIgnoringAsciiCase(it.name(), name)) return *it;
  }
  return Json::Value();
}

// "10", "10.15" or "10.15.7" (missing parts are 0); false for anything else.
bool ParseVersion(const std::string& text, PlatformFacts::OSVersion& version) {
  int64_t parts[3] = {0, 0, 0};
  size_t count = 0;
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    // Each part must start with a digit because std::from_chars for a signed type accepts a
    // leading minus. This also rejects an empty text, an empty part and a fourth part. Tracing
    // "11.0.": 11 and 0 are read, the cursor lands on the end after the last dot, and the next
    // pass fails.
    if (count == 3 || cursor == end || !std::isdigit(static_cast<unsigned char>(*cursor)))
      return false;
    auto [next, error] = std::from_chars(cursor, end, parts[count]);
    if (error != std::errc()) return false;
    ++count;
    if (next == end) break;
    if (*next != '.') return false;
    cursor = next + 1;
  }
  version = {parts[0], parts[1], parts[2]};
  return true;
}

// QUORVANE_ROOT without a trailing "/" ("" stands for "/").
std::string Root() {
  std::string root = Environment("QUORVANE_ROOT");
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

// `path` from the root ("/Volumes/x" for "<root>/Volumes/x"); "" when it is
// not below the root.
std::string BelowRoot(const std::string& path, const std::string& root) {
  // The length test needs at least one character after the separating slash, so the root itself
  // gives "". The slash test keeps "/tmp/rx" from passing as below "/tmp/r". With root "" any
  // absolute path but "/" comes back whole.
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/')
    return "";
  return path.substr(root.size());
}

// The "volumes" entry keyed by `mountPoint` or by its path from the root.
Json::Value VolumeEntry(const std::string& mountPoint, const std::string& root) {
  const Json::Value volumes = Member(ReadFacts(), "volumes");
  if (!volumes.isObject()) return Json::Value();
  const std::string fromRoot = BelowRoot(mountPoint, root);
  for (auto it = volumes.begin(); it != volumes.end(); ++it) {
    const std::string key = it.name();
    // Volume keys are compared exactly, unlike member names. The first key in iteration order
    // equal to either form wins.
    if (key == mountPoint || (!fromRoot.empty() && key == fromRoot)) return *it;
  }
  return Json::Value();
}

// A whole-number member from `low` to `high`; false, `number` unspecified,
// for anything else.
bool ReadWholeNumber(const Json::Value& object, const char* name, int64_t low, int64_t high,
                     int64_t& number) {
  const Json::Value value = Member(object, name);
  // isInt64 also rejects unsigned values above the int64_t maximum, so asInt64 is only reached for
  // values it can hold.
  if (!value.isIntegral() || !value.isInt64()) return false;
  number = value.asInt64();
  return number >= low && number <= high;
}

bool ReadDisplay(const Json::Value& display, PlatformFacts::DisplaySize& size) {
  if (!ReadWholeNumber(display, "width", 1, kMaxPixels, size.width) ||
      !ReadWholeNumber(display, "height", 1, kMaxPixels, size.height))
    return false;
  // An absent or JSON null dotsPerInch keeps the default 72. One that is present with a bad type
  // or range fails the display. `size` may then be partly written, and Displays discards it.
  return Member(display, "dotsPerInch").isNull() ||
         ReadWholeNumber(display, "dotsPerInch", 1, kMaxDotsPerInch, size.dotsPerInch);
}

void ReadFlag(const Json::Value& entry, const char* name, bool& flag) {
  const Json::Value value = Member(entry, name);
  // Only a JSON bool overwrites, so 1 or "yes" leave the flag as it was.
  if (value.isBool()) flag = value.asBool();
}

}  // namespace

std::string PlatformFacts::FactsPath() {
  std::string path = Environment("QUORVANE_FACTS");
  if (!path.empty()) return path;
  return Root() + "/.platform-facts.json";
}

PlatformFacts::OSVersion PlatformFacts::MacOSVersion() {
  OSVersion version;
  const Json::Value text = Member(ReadFacts(), "osVersion");
  if (text.isString()) {
    OSVersion parsed;
    if (ParseVersion(text.asString(), parsed)) version = parsed;
  }
  return version;
}

std::optional<bool> PlatformFacts::ForcedAdministrator() {
  const Json::Value forced = Member(ReadFacts(), "administrator");
  if (!forced.isBool()) return std::nullopt;
  return forced.asBool();
}

std::optional<std::string> PlatformFacts::ForcedConsoleUser() {
  const Json::Value forced = Member(ReadFacts(), "consoleUser");
  if (!forced.isString()) return std::nullopt;
  return forced.asString();
}

PlatformFacts::VolumeFacts PlatformFacts::Volume(const std::string& mountPoint) {
  const std::string root = Root();
  VolumeFacts facts;
  // The path-based default is set before the file is consulted so that an explicit "removable" can
  // override it. With root "/tmp/r", "/tmp/r/Volumes/Disk" becomes "/Volumes/Disk" and is
  // removable; "/" becomes "" and is not.
  facts.removable = BelowRoot(mountPoint, root).rfind("/Volumes/", 0) == 0;
  const Json::Value entry = VolumeEntry(mountPoint, root);
  ReadFlag(entry, "caseSensitive", facts.caseSensitive);
  ReadFlag(entry, "removable", facts.removable);
  ReadFlag(entry, "network", facts.network);
  return facts;
}

std::vector<PlatformFacts::DisplaySize> PlatformFacts::Displays() {
  const std::vector<DisplaySize> fallback(1);
  const Json::Value displays = Member(ReadFacts(), "displays");
  if (!displays.isArray()) return fallback;
  std::vector<DisplaySize> sizes;
  // An empty array skips the loop and answers no displays at all, unlike an absent member.
  for (const Json::Value& display : displays) {
    DisplaySize size;
    if (!ReadDisplay(display, size)) return fallback;
    sizes.push_back(size);
  }
  return sizes;
}

std::string PlatformFacts::SystemVolumeName() {
  const Json::Value name = Member(ReadFacts(), "systemVolumeName");
  if (!name.isString() || name.asString().empty()) return kDefaultSystemVolumeName;
  return name.asString();
}

int64_t PlatformFacts::OpenGLVersion() {
  int64_t version = 0;
  if (!ReadWholeNumber(ReadFacts(), "openGLVersion", 0, kMaxOpenGLVersion, version))
    return kDefaultOpenGLVersion;
  return version;
}

std::optional<std::string> PlatformFacts::ServiceHost(const std::string& hostKey) {
  // Member on a null value answers null, so an absent or non-object "services" needs no separate
  // check. The host key matches in any ASCII case.
  const Json::Value host = Member(Member(ReadFacts(), "services"), hostKey.c_str());
  if (!host.isString()) return std::nullopt;
  return host.asString();
}

std::optional<std::string> PlatformFacts::ForcedAuthorizationPrompt() {
  const Json::Value answer = Member(ReadFacts(), "authorizationPrompt");
  if (!answer.isString()) return std::nullopt;
  const std::string text = answer.asString();
  // The comparison is exact, so "Cancel" forces nothing.
  if (text != "cancel" && text != "deny") return std::nullopt;
  return text;
}

}  // namespace platform
