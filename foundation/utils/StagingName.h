#pragma once

#include <sys/types.h>

#include <string>

namespace KIVOUtils {

// Names of the items a run fills under a temporary name and then renames
// into place (a folder copied or installed whole, a file written beside its
// final name): "<prefix><pid>-<GUID>", the pid being the maker's. A run that
// is killed leaves its item behind; a later run tells it by the name from
// one of a live run and removes it.
class StagingName {
 public:
  // A fresh staging path in the folder of `destination`, made by this process.
  static std::string Beside(const std::string& destination, const std::string& prefix);

  // True when `name` is a staging name of `prefix`; `maker` is then the pid
  // in it.
  [[nodiscard]] static bool Parse(const std::string& name, const std::string& prefix, pid_t& maker);

  // Removes from `folder` the staging items of `prefix` that our effective
  // user owns and whose maker no longer runs (a folder with what it holds);
  // answers how many went. Nothing else is touched and no link followed: an
  // item of a live process (ours included), of another owner, or in a
  // folder that is not ours alone to write (others could have renamed
  // anything into it) stays. A pid taken again by a later process keeps the
  // item until that process ends.
  static int RemoveStale(const std::string& folder, const std::string& prefix);
};

}  // namespace KIVOUtils
