#include "platform/imageseal/StagingArea.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/imageseal/ImageExposure.h"
#include "platform/posix/ScopedFd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kWayMode = 0755;
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kMarkMode = 0600;
constexpr int kNameAttempts = 100;
// In an entry released while a program still ran from it.
constexpr char kReleasedMark[] = "released";

std::string ErrnoText() { return std::generic_category().message(errno); }

// The start time of process `pid` in clock ticks since boot (field 22 of its
// stat line); "" when it has ended, also when nobody has reaped it yet.
std::string StartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return "";
  const size_t close = line.rfind(')');
  // Fields from the state on, which is field 3.
  size_t start = close + 2;
  if (close == std::string::npos || start >= line.size() || line[start] == 'Z' ||
      line[start] == 'X')
    return "";
  for (int field = 3; field < 22; ++field) {
    start = line.find(' ', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return line.substr(start, line.find(' ', start) - start);
}

struct Maker {
  pid_t pid = 0;
  std::string start;
};

// The maker named by an entry's name; pid 0 when the name is no entry's.
Maker MakerOf(const std::string& name) {
  Maker maker;
  const size_t first = name.find('-');
  const size_t second = first == std::string::npos ? first : name.find('-', first + 1);
  if (second == std::string::npos) return maker;
  const char* begin = name.data();
  const auto [end, error] = std::from_chars(begin, begin + first, maker.pid);
  if (error != std::errc() || end != begin + first || maker.pid <= 0) return Maker();
  maker.start = name.substr(first + 1, second - first - 1);
  return maker;
}

// The user an entry was made for, from the part after its third '-'; none
// for an entry of root's own runs.
std::optional<uid_t> UserOf(const std::string& name) {
  size_t dash = std::string::npos;
  for (int i = 0; i < 3; ++i) {
    dash = name.find('-', dash == std::string::npos ? 0 : dash + 1);
    if (dash == std::string::npos) return std::nullopt;
  }
  uid_t user = 0;
  const char* begin = name.data() + dash + 1;
  const char* end = name.data() + name.size();
  const auto [last, error] = std::from_chars(begin, end, user);
  if (error != std::errc() || last != end || begin == end) return std::nullopt;
  return user;
}

bool StillRuns(const Maker& maker) {
  return maker.pid > 0 && !maker.start.empty() && StartTime(maker.pid) == maker.start;
}

// Whether a process other than this one runs a program that lies in `entry`.
bool ProgramRunsFrom(const std::string& entry) {
  const std::string prefix = entry + "/";
  const std::string self = std::to_string(getpid());
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return true;
  bool found = false;
  while (const dirent* process = readdir(processes)) {
    if (process->d_name[0] < '1' || process->d_name[0] > '9' || self == process->d_name) continue;
    char program[PATH_MAX];
    const std::string link = std::string("/proc/") + process->d_name + "/exe";
    const ssize_t length = readlink(link.c_str(), program, sizeof program);
    if (length > 0 && std::string(program, static_cast<size_t>(length)).rfind(prefix, 0) == 0) {
      found = true;
      break;
    }
  }
  closedir(processes);
  return found;
}

// Opens the folder `name` in `parent`, never through a link; made with
// `mode`, whatever the umask, when missing.
ScopedFd OpenOrMake(int parent, const std::string& name, mode_t mode, std::string& error) {
  const bool made = mkdirat(parent, name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) {
    error = "cannot make " + name + ": " + ErrnoText();
    return ScopedFd();
  }
  ScopedFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid() || (made && fchmod(folder.get(), mode) != 0)) {
    error = "cannot open " + name + ": " + ErrnoText();
    return ScopedFd();
  }
  return folder;
}

// The names in the folder open as `area`, but "." and "..".
std::vector<std::string> Names(int area) {
  std::vector<std::string> names;
  const int listing = fcntl(area, F_DUPFD_CLOEXEC, 0);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return names;
  }
  // The copy of the descriptor shares its offset with every earlier listing.
  rewinddir(entries);
  while (const dirent* found = readdir(entries)) {
    const std::string name = found->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(entries);
  return names;
}

// Held while entries are counted and one is made: requests may be served on
// several threads at once.
std::mutex& CountLock() {
  static std::mutex lock;
  return lock;
}

std::string RandomHex() {
  unsigned char bytes[4] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace

StagingArea::StagingArea(std::string folder) : folder_(std::move(folder)) {}

ScopedFd StagingArea::openArea(bool make, std::string& error) const {
  error.clear();
  const fs::path area = fs::path(folder_).lexically_normal();
  if (!area.is_absolute() || area == area.root_path()) {
    error = "no place for copies: " + folder_;
    return ScopedFd();
  }
  ScopedFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const fs::path last = area.filename();
  for (const fs::path& part : area.relative_path()) {
    if (!folder.valid()) break;
    if (make) {
      folder =
          OpenOrMake(folder.get(), part.string(), part == last ? kPrivateMode : kWayMode, error);
      continue;
    }
    folder.reset(
        openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() && errno != ENOENT)
      error = "cannot open " + part.string() + ": " + ErrnoText();
  }
  if (!folder.valid()) return folder;
  // A folder made here gets its mode whatever the umask; one found must
  // already be root's alone.
  struct stat info {};
  if (fstat(folder.get(), &info) != 0 ||
      (make && info.st_uid == 0 && fchmod(folder.get(), kPrivateMode) != 0) ||
      ImageExposure::FolderExposed(area.string())) {
    error = area.string() + " lies where another user can write";
    return ScopedFd();
  }
  return folder;
}

bool StagingArea::MakeEntry(std::string& entry, std::string& error) const {
  return makeEntry(nullptr, entry, error);
}

bool StagingArea::MakeEntryFor(uid_t user, std::string& entry, std::string& error) const {
  return makeEntry(&user, entry, error);
}

bool StagingArea::makeEntry(const uid_t* user, std::string& entry, std::string& error) const {
  const ScopedFd folder = openArea(true, error);
  if (!folder.valid()) return false;
  removeLeftovers(folder.get());
  const std::string area = fs::path(folder_).lexically_normal().string();
  const std::lock_guard<std::mutex> counting(CountLock());
  std::string suffix;
  if (user != nullptr) {
    const std::vector<std::string> names = Names(folder.get());
    if (names.size() >= kMostEntries) {
      error = area + " holds " + std::to_string(names.size()) + " copies, the most it may";
      return false;
    }
    for (const std::string& name : names) {
      if (UserOf(name) == *user) {
        error = "the copy " + name + " made for user " + std::to_string(*user) + " is still in use";
        return false;
      }
    }
    suffix = "-" + std::to_string(*user);
  }
  const std::string owner = std::to_string(getpid()) + "-" + StartTime(getpid()) + "-";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = owner + RandomHex() + suffix;
    if (mkdirat(folder.get(), name.c_str(), kPrivateMode) != 0) {
      if (errno == EEXIST) continue;
      error = "cannot make an entry in " + area + ": " + ErrnoText();
      return false;
    }
    const ScopedFd made(
        openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid() || fchmod(made.get(), kPrivateMode) != 0) {
      error = "cannot make an entry in " + area + ": " + ErrnoText();
      return false;
    }
    entry = area + "/" + name;
    return true;
  }
  error = "no free entry name in " + area;
  return false;
}

void StagingArea::Release(const std::string& entry) const {
  std::string held;
  if (!Holds(entry, held) || held != fs::path(entry).lexically_normal().string()) return;
  if (ProgramRunsFrom(held)) {
    // Its maker may run on for long (the helper tool): marked, it goes with
    // a later entry once nothing runs from it.
    const ScopedFd mark(::open((held + "/" + kReleasedMark).c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kMarkMode));
    return;
  }
  std::error_code ignored;
  fs::remove_all(held, ignored);
}

void StagingArea::RemoveLeftovers() const {
  std::string ignored;
  const ScopedFd folder = openArea(false, ignored);
  if (folder.valid()) removeLeftovers(folder.get());
}

bool StagingArea::Holds(const std::string& path, std::string& entry) const {
  const std::string area = fs::path(folder_).lexically_normal().string();
  const std::string normal = fs::path(path).lexically_normal().string();
  if (normal.size() <= area.size() + 1 || normal.compare(0, area.size(), area) != 0 ||
      normal[area.size()] != '/')
    return false;
  const std::string name =
      normal.substr(area.size() + 1, normal.find('/', area.size() + 1) - area.size() - 1);
  if (MakerOf(name).pid == 0) return false;
  entry = area + "/" + name;
  return true;
}

bool StagingArea::MadeByThisProcess(const std::string& entry) {
  const Maker maker = MakerOf(fs::path(entry).filename().string());
  return maker.pid == getpid() && !maker.start.empty() && maker.start == StartTime(getpid());
}

void StagingArea::removeLeftovers(int area) const {
  for (const std::string& name : Names(area)) {
    struct stat mark {};
    const bool released =
        fstatat(area, (name + "/" + kReleasedMark).c_str(), &mark, AT_SYMLINK_NOFOLLOW) == 0;
    if (StillRuns(MakerOf(name)) && !released) continue;
    const std::string entry = (fs::path(folder_).lexically_normal() / name).string();
    if (ProgramRunsFrom(entry)) continue;
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
}

}  // namespace platform
