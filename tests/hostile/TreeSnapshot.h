#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace hostile {

// One item of a folder tree as an attack could change it.
struct ItemState {
  mode_t mode = 0;  // type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;  // a file's bytes, a link's target; empty for a folder

  bool operator==(const ItemState& other) const {
    return mode == other.mode && uid == other.uid && gid == other.gid && content == other.content;
  }
};

// Every item below a folder (the folder itself as ""), by relative path.
// Links are recorded, never followed.
using TreeSnapshot = std::map<std::string, ItemState>;

inline ItemState StateOf(const std::string& path) {
  ItemState state;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return state;
  state = {info.st_mode, info.st_uid, info.st_gid, ""};
  if (S_ISREG(info.st_mode)) {
    // Read whole, not byte by byte: an image holds programs of many megabytes.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    state.content = bytes.str();
  } else if (S_ISLNK(info.st_mode)) {
    std::error_code ignored;
    state.content = std::filesystem::read_symlink(path, ignored).string();
  }
  return state;
}

inline TreeSnapshot Snapshot(const std::string& folder) {
  namespace fs = std::filesystem;
  TreeSnapshot tree;
  tree[""] = StateOf(folder);
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    tree[fs::relative(it->path(), folder).string()] = StateOf(it->path().string());
  return tree;
}

// The relative paths that differ between two snapshots of one tree: added,
// removed or changed (content, mode or owner).
inline std::vector<std::string> Changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, state] : before) {
    const auto now = after.find(path);
    if (now == after.end())
      changed.push_back("removed: " + path);
    else if (!(now->second == state))
      changed.push_back("changed: " + path);
  }
  for (const auto& [path, state] : after)
    if (before.count(path) == 0) changed.push_back("added: " + path);
  return changed;
}

// The items of `tree` whose owner or group is not uid:gid.
inline std::vector<std::string> NotOwnedBy(const TreeSnapshot& tree, uid_t uid, gid_t gid) {
  std::vector<std::string> foreign;
  for (const auto& [path, state] : tree)
    if (state.uid != uid || state.gid != gid)
      foreign.push_back(path + " (" + std::to_string(state.uid) + ":" + std::to_string(state.gid) +
                        ")");
  return foreign;
}

// "a, b, c" for a failure message.
inline std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace hostile
