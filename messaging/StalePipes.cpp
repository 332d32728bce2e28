#include "messaging/StalePipes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <set>

#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilityLog.h"

namespace {

constexpr const char* kEnds[] = {"_IN", "_OUT"};

// The channel a pipe file's name belongs to; "" for any other name.
std::string ChannelOf(const std::string& name) {
  for (const char* end : kEnds) {
    const std::string suffix = end;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const std::string channel = name.substr(0, name.size() - suffix.size());
      return StringUtils::IsGUIDString(channel) ? channel : "";
    }
  }
  return "";
}

enum class PipeState { Missing, Stale, InUse };

// Opening the write end without waiting fails with ENXIO exactly when
// nobody holds the read end: then neither side of the channel is at it.
bool HasReader(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != ENXIO;
}

PipeState StateOf(const std::string& path, time_t unusedSince) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? PipeState::Missing : PipeState::InUse;
  if (!S_ISFIFO(info.st_mode) || info.st_uid != geteuid() || info.st_mtime > unusedSince)
    return PipeState::InUse;
  return HasReader(path) ? PipeState::InUse : PipeState::Stale;
}

}  // namespace

int StalePipes::Remove(const std::string& folder, std::chrono::seconds unusedFor) {
  std::set<std::string> channels;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(opendir(folder.c_str()), &closedir);
    if (!entries) return 0;
    while (const dirent* entry = readdir(entries.get())) {
      const std::string channel = ChannelOf(entry->d_name);
      if (!channel.empty()) channels.insert(channel);
    }
  }
  const time_t unusedSince = time(nullptr) - static_cast<time_t>(unusedFor.count());
  int removed = 0;
  for (const std::string& channel : channels) {
    bool stale = true;
    for (const char* end : kEnds)
      stale = stale && StateOf(folder + "/" + channel + end, unusedSince) != PipeState::InUse;
    if (!stale) continue;
    // By path: in the sticky temporary folder only their owner, this user,
    // could have put something else there since the look.
    for (const char* end : kEnds)
      if (unlink((folder + "/" + channel + end).c_str()) == 0) ++removed;
  }
  if (removed > 0)
    KIVOUtils::UtilityLog(nullptr, kivo::INFO, "CommBridge", "Removed %d stale pipes in %s.",
                          removed, folder.c_str());
  return removed;
}
