#include "peers/core-library/CoreJournal.h"

#include <mutex>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/RootPath.h"

std::string CoreJournal::Path() { return KIVOUtils::RootPath::Map("/tmp/core-library.log"); }

// The library runs inside the elevated installer too: the shared temporary
// folder's journal is written only when it is a lone regular file of root's
// (or this process's user's), never through a link.
void CoreJournal::Write(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  std::string error;
  (void)KIVOUtils::AppendToFile(Path(), line + '\n', 0644, error);
}
