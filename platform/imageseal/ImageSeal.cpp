/*
 * Builds, writes and reads the signed list of an installer image. Make walks the image without
 * following links and leaves out the list and its signature. It sorts the relative paths by their
 * bytes and turns each one into a line through Line, which digests files and refuses what no line
 * can stand for. Seal takes the image and the bundle name from the bundle path, writes Make's text
 * into the bundle atomically and signs it. Parse checks a text against the rules the writer keeps:
 * the header, the escaping, strict order and a listed folder for every parent.
 */
#include "platform/imageseal/ImageSeal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/codesign/CodeSignature.h"
#include "platform/imageseal/Sha256.h"
#include "platform/posix/ScopedFd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kHeader[] = "image-seal 1";
constexpr char kListInBundle[] = "/Contents/ImageSeal";
constexpr size_t kDigestLength = 64;
constexpr size_t kReadBlock = 1 << 20;

// Each control byte, space, byte above 0x7e and '%' becomes '%' plus two upper-case hex digits, so
// a path never holds a space that Fields would split on. For example, "a b%.txt" becomes
// "a%20b%25.txt".
std::string Escaped(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || byte == '%') {
      text += '%';
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xf];
    } else {
      text += c;
    }
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an escaped text; false for a bad escape, a NUL or an empty text.
bool Unescaped(const std::string& text, std::string& bytes) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    // A '%' needs two more characters, so "a%4" fails. Lower-case digits fail in HexValue, and
    // "%00" is refused as well, since a path holds no NUL byte.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    bytes += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return !bytes.empty();
}

// A relative path with no empty, "." or ".." part.
bool PlainRelative(const std::string& path) {
  // A leading or trailing slash would make an empty first or last part. Each part between slashes
  // is then checked: "a//b" fails on its empty part, "a/.." on its "..", and "a/b" passes.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A link at `path` (relative to the image) to `target` stays inside the image.
bool TargetInside(const std::string& path, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos)
    return false;
  // The target is joined to the link's own folder and normalised, and it leaves the image when the
  // result starts with "..". For "resources/up" leading to "../../etc", "resources/../../etc"
  // becomes "../etc" and is refused. A link at the top to "../b" gives "../b" and is refused the
  // same way.
  const fs::path resolved = (fs::path(ParentOf(path)) / target).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

bool ParseMode(const std::string& text, uint32_t& mode) {
  if (text.size() != 4) return false;
  mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return false;
    mode = mode << 3 | static_cast<uint32_t>(c - '0');
  }
  return true;
}

bool ParseSize(const std::string& text, uint64_t& size) {
  // A leading zero is refused, so each size has one spelling. from_chars fails on a value past 64
  // bits, and the end check fails on trailing characters such as "1k".
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseDigest(const std::string& text) {
  return text.size() == kDigestLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    // The line is split at each single space and empty fields are kept, so a doubled or trailing
    // space changes the field count and ParseLine refuses the line.
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) return fields;
    start = blank + 1;
  }
}

bool ParseLine(const std::string& line, ImageSeal::Entry& entry) {
  const std::vector<std::string> fields = Fields(line);
  std::string path;
  if (fields[0] == "folder" && fields.size() == 3) {
    entry.kind = ImageSeal::Kind::kFolder;
    return ParseMode(fields[1], entry.mode) && Unescaped(fields[2], entry.path);
  }
  if (fields[0] == "file" && fields.size() == 5) {
    entry.kind = ImageSeal::Kind::kFile;
    entry.sha256 = fields[3];
    return ParseMode(fields[1], entry.mode) && ParseSize(fields[2], entry.size) &&
           ParseDigest(entry.sha256) && Unescaped(fields[4], entry.path);
  }
  if (fields[0] == "link" && fields.size() == 3) {
    entry.kind = ImageSeal::Kind::kLink;
    return Unescaped(fields[1], entry.path) && Unescaped(fields[2], entry.target) &&
           TargetInside(entry.path, entry.target);
  }
  return false;
}

// The file's digest and, in `size`, its length; "" when it cannot be read.
std::string FileDigest(const std::string& path, uint64_t& size, std::string& error) {
  // O_NOFOLLOW refuses a link put in the file's place, and O_NONBLOCK keeps open from waiting on a
  // pipe put there.
  const ScopedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    error = "cannot open " + path + ": " + std::generic_category().message(errno);
    return "";
  }
  Sha256 digest;
  size = 0;
  std::vector<char> buffer(kReadBlock);
  for (;;) {
    const ssize_t count = read(fd.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = "cannot read " + path + ": " + std::generic_category().message(errno);
      return "";
    }
    if (count == 0) break;
    digest.Add(buffer.data(), static_cast<size_t>(count));
    // The listed size counts the bytes actually read and digested, so the size and the digest
    // describe the same bytes.
    size += static_cast<uint64_t>(count);
  }
  std::string hex = digest.Hex();
  if (hex.empty()) error = "cannot digest " + path;
  return hex;
}

std::string ModeText(fs::perms perms) {
  char text[8];
  // fs::perms::mask keeps the set-id and sticky bits too, so 01777 prints as "1777" and 0755 as
  // "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(perms & fs::perms::mask));
  return text;
}

// One line for `path` (relative to `image`); false, with `error`, for what no
// line can stand for.
bool Line(const fs::path& image, const std::string& path, std::string& line, std::string& error) {
  std::error_code code;
  const fs::path full = image / path;
  // symlink_status looks at the entry itself, so a link is listed as a link rather than as what it
  // leads to.
  const fs::file_status status = fs::symlink_status(full, code);
  if (code) {
    error = "cannot look at " + full.string() + ": " + code.message();
    return false;
  }
  if (fs::is_directory(status)) {
    line = "folder " + ModeText(status.permissions()) + " " + Escaped(path);
  } else if (fs::is_regular_file(status)) {
    uint64_t size = 0;
    const std::string digest = FileDigest(full.string(), size, error);
    if (digest.empty()) return false;
    line = "file " + ModeText(status.permissions()) + " " + std::to_string(size) + " " + digest +
           " " + Escaped(path);
  } else if (fs::is_symlink(status)) {
    const std::string target = fs::read_symlink(full, code).string();
    if (code || !TargetInside(path, target)) {
      error = full.string() + " is a link that leads out of the image";
      return false;
    }
    line = "link " + Escaped(path) + " " + Escaped(target);
  } else {
    error = full.string() + " is neither a folder, a file nor a link";
    return false;
  }
  return true;
}

bool WriteAtomically(const std::string& path, const std::string& text, std::string& error) {
  // The text goes to "<path>.new" first and replaces `path` only by rename, so the list is either
  // the old one or the whole new one.
  const std::string temporary = path + ".new";
  const ScopedFd fd(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  bool ok = fd.valid();
  for (size_t written = 0; ok && written < text.size();) {
    const ssize_t count = write(fd.get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    ok = count > 0;
    written += ok ? static_cast<size_t>(count) : 0;
  }
  // fchmod sets 0644 whatever the umask took from the open mode. fsync comes before rename so that
  // the renamed file already holds all its bytes on disk.
  ok = ok && fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0 &&
       rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    error = "cannot write " + path + ": " + std::generic_category().message(errno);
    unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace

std::string ImageSeal::ListPath(const std::string& bundleName) {
  return bundleName + kListInBundle;
}

std::string ImageSeal::SignaturePath(const std::string& bundleName) {
  return ListPath(bundleName) + ".sig";
}

bool ImageSeal::Make(const std::string& image, const std::string& bundleName, std::string& text,
                     std::string& error) {
  // The list and its signature are left out by their paths relative to the image, so sealing again
  // lists the same entries.
  const std::set<std::string> own = {ListPath(bundleName), SignaturePath(bundleName)};
  std::vector<std::string> paths;
  std::error_code code;
  for (fs::recursive_directory_iterator it(image, code), end; !code && it != end;
       it.increment(code)) {
    const std::string path = it->path().lexically_relative(image).string();
    if (own.count(path) == 0) paths.push_back(path);
  }
  if (code) {
    error = "cannot list " + image + ": " + code.message();
    return false;
  }
  // std::string compares characters as unsigned bytes, which gives the order Parse demands. A
  // folder's path is a prefix of its entries' paths, so it sorts before them.
  std::sort(paths.begin(), paths.end());
  text = std::string(kHeader) + "\n";
  for (const std::string& path : paths) {
    std::string line;
    if (!Line(image, path, line, error)) return false;
    text += line + "\n";
  }
  return true;
}

bool ImageSeal::Seal(const std::string& bundle, const std::string& keyPem,
                     const std::string& chainPem, std::string& error) {
  const fs::path folder = fs::path(bundle).lexically_normal();
  // A trailing slash survives lexically_normal as an empty file name; stepping to the parent makes
  // "image/Install.app/" name the bundle just as "image/Install.app" does.
  const fs::path normal = folder.filename().empty() ? folder.parent_path() : folder;
  const std::string name = normal.filename().string();
  const std::string image = normal.parent_path().string();
  std::string text;
  if (!Make(image.empty() ? "." : image, name, text, error)) return false;
  const std::string list = (normal / "Contents/ImageSeal").string();
  if (!WriteAtomically(list, text, error)) return false;
  if (CodeSignature::Sign(list, keyPem, chainPem, error)) return true;
  unlink(list.c_str());
  return false;
}

bool ImageSeal::Parse(const std::string& text, std::vector<Entry>& entries) {
  entries.clear();
  // The text must end with a newline, so the find below always finds one, and every line, the last
  // included, is complete.
  if (text.size() > kMaxListLength || text.empty() || text.back() != '\n') return false;
  std::set<std::string> folders;
  size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (header) {
      if (line != kHeader) return false;
      header = false;
      continue;
    }
    Entry entry;
    if (!ParseLine(line, entry) || !PlainRelative(entry.path)) return false;
    // Each path must sort strictly after the one before it, which refuses both disorder and a path
    // listed twice.
    if (!entries.empty() && entries.back().path >= entry.path) return false;
    const std::string parent = ParentOf(entry.path);
    // Only folders enter `folders`, so the entry is refused when its parent is listed as a file or
    // not listed at all.
    if (!parent.empty() && folders.count(parent) == 0) return false;
    if (entry.kind == Kind::kFolder) folders.insert(entry.path);
    entries.push_back(std::move(entry));
  }
  return !header;
}

}  // namespace platform
