#include "peers/core-library/CoreJournal.h"

#include <fstream>
#include <mutex>

#include "foundation/utils/RootPath.h"

std::string CoreJournal::Path() { return KIVOUtils::RootPath::Map("/tmp/core-library.log"); }

void CoreJournal::Write(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  std::ofstream(Path(), std::ios::app) << line << '\n';
}
