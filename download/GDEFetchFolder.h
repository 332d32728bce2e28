#pragma once

#include <string>

// Where the single-file helper downloads: a folder of its own for each
// download, "<temporary folder>/oqv-fetch-<process id>-<GUID>", made private
// to this user. A process killed in the middle of a download leaves its part
// and meta files there; a later process of the same user removes such a
// folder once the process it names has ended. The temporary folder is
// shared with every user: a folder counts only when it is a folder (not a
// link) that this user owns.
class GDEFetchFolder {
 public:
  // Makes a new folder below `temporaryFolder` (mode 0700) into `folder`;
  // false (logged) when it cannot be made.
  [[nodiscard]] static bool Make(const std::string& temporaryFolder, std::string& folder);
  // Removes `folder` with what it holds, never what a link points to.
  static void Remove(const std::string& folder);
  // Removes the folders below `temporaryFolder` that this user's processes
  // made and left when they ended; those of running processes stay.
  static void RemoveAbandoned(const std::string& temporaryFolder);
};
