/*
 * Decides whether a relative link, resolved step by step against an open folder, stays inside it.
 * PathComponents splits link text, and LinkStaysInside walks a queue of pending components,
 * splicing each link's target in front of what remains, as path resolution does.
 */
#include "platform/posix/LinkContainment.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace platform {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// The target of the link `relative` below `rootFd`; false for an empty one
// or one longer than a path may be.
bool ReadLinkAt(int rootFd, const std::string& relative, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t length = readlinkat(rootFd, relative.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  target.assign(buffer, static_cast<size_t>(length));
  return true;
}

}  // namespace

std::vector<std::string> PathComponents(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool LinkStaysInside(int rootFd, const std::vector<std::string>& linkParts) {
  std::vector<std::string> resolved;
  // resolved is the stack of components reached so far below rootFd; pending holds what is still
  // to walk.
  std::deque<std::string> pending(linkParts.begin(), linkParts.end());
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." with nothing resolved would climb above rootFd.
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    const std::string relative = Join(resolved);
    struct stat info {};
    // A missing component or anything but a link stays on the stack as a folder; only links are
    // expanded.
    if (fstatat(rootFd, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode))
      continue;
    std::string target;
    if (++hops > kMaxLinkHops || !ReadLinkAt(rootFd, relative, target) || target[0] == '/')
      return false;
    // The link is replaced by its target, read relative to the link's folder: resolved a/b with b
    // -> ../c drops b, then ".." drops a and c is pushed, leaving c.
    resolved.pop_back();
    const std::vector<std::string> more = PathComponents(target);
    pending.insert(pending.begin(), more.begin(), more.end());
  }
  return true;
}

}  // namespace platform
