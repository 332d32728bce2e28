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
constexpr int kNameAttempts = 100;

std::string ErrnoText() { return std::generic_category().message(errno); }

// The start time of process `pid` in clock ticks since boot (field 22 of its
// stat line); "" when it has ended.
std::string StartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return "";
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return "";
  // Fields from the state on, which is field 3.
  size_t start = close + 2;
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

std::string RandomHex() {
  unsigned char bytes[4] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace

StagingArea::StagingArea(std::string folder) : folder_(std::move(folder)) {}

bool StagingArea::MakeEntry(std::string& entry, std::string& error) const {
  const fs::path area = fs::path(folder_).lexically_normal();
  if (!area.is_absolute() || area == area.root_path()) {
    error = "no place for copies: " + folder_;
    return false;
  }
  ScopedFd folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const fs::path last = area.filename();
  for (const fs::path& part : area.relative_path()) {
    if (!folder.valid()) break;
    folder = OpenOrMake(folder.get(), part.string(), part == last ? kPrivateMode : kWayMode, error);
  }
  if (!folder.valid()) return false;
  // A folder made here gets its mode whatever the umask; one found must
  // already be root's alone.
  struct stat info {};
  if (fstat(folder.get(), &info) != 0 ||
      (info.st_uid == 0 && fchmod(folder.get(), kPrivateMode) != 0) ||
      ImageExposure::FolderExposed(area.string())) {
    error = area.string() + " lies where another user can write";
    return false;
  }
  removeLeftovers(folder.get());
  const std::string owner = std::to_string(getpid()) + "-" + StartTime(getpid()) + "-";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = owner + RandomHex();
    if (mkdirat(folder.get(), name.c_str(), kPrivateMode) != 0) {
      if (errno == EEXIST) continue;
      error = "cannot make an entry in " + area.string() + ": " + ErrnoText();
      return false;
    }
    const ScopedFd made(
        openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid() || fchmod(made.get(), kPrivateMode) != 0) {
      error = "cannot make an entry in " + area.string() + ": " + ErrnoText();
      return false;
    }
    entry = (area / name).string();
    return true;
  }
  error = "no free entry name in " + area.string();
  return false;
}

void StagingArea::Release(const std::string& entry) const {
  std::string held;
  if (!Holds(entry, held) || held != fs::path(entry).lexically_normal().string() ||
      ProgramRunsFrom(held))
    return;
  std::error_code ignored;
  fs::remove_all(held, ignored);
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
  const int listing = fcntl(area, F_DUPFD_CLOEXEC, 0);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  std::vector<std::string> left;
  while (const dirent* found = readdir(entries)) {
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    if (!StillRuns(MakerOf(name))) left.push_back(name);
  }
  closedir(entries);
  for (const std::string& name : left) {
    const std::string entry = (fs::path(folder_).lexically_normal() / name).string();
    if (ProgramRunsFrom(entry)) continue;
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
}

}  // namespace platform
