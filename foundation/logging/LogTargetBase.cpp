/*
 * Holds the part every log target shares: the identifier, the level, the log file's name and path,
 * and a reference count behind its own mutex. setLogFile picks the path and opens it through the
 * subclass's SetStreamHandle. setLogLevel reads marker files named after the current fileName_, so
 * it should follow setLogFile.
 */
#include "foundation/logging/LogTargetBase.h"

#include "foundation/logging/LogSupport.h"
#include "foundation/utils/FolderWalk.h"

namespace kivo {

LogTargetBase::LogTargetBase(const char* identifier)
    : identifier_(identifier != nullptr ? identifier : "") {}

LogTargetBase::~LogTargetBase() = default;

void LogTargetBase::setLogLevel(Log_Level level) {
  level_ = level;
  std::string folder;
  // Without the user's log folder no marker is looked for, and the given level stays.
  if (!getTempPath(folder)) return;
  const auto present = [&folder](const std::string& name) {
    std::string path = folder;
    return appendPath(path, name) && fileExistsAtPath(path);
  };
  // For "KIVO.log" the markers are "KIVO.trace" and "KIVO.debug". The first marker found wins: a
  // trace marker forces TRACE, and a debug marker only lowers a level above DEBUG. So WARN with
  // "KIVO.debug" becomes DEBUG, while TRACE stays TRACE.
  std::string traceMarker = fileName_;
  std::string debugMarker = fileName_;
  changeFileExtension(traceMarker, "trace");
  changeFileExtension(debugMarker, "debug");
  if (present(traceMarker)) {
    level_ = TRACE;
  } else if (present(debugMarker)) {
    if (level > DEBUG) level_ = DEBUG;
  } else if (present("uvr.trace")) {
    level_ = TRACE;
  } else if (present("uvr.debug") && level > DEBUG) {
    level_ = DEBUG;
  }
}

bool LogTargetBase::setIdentifier(const char* text) {
  if (text == nullptr) return false;
  identifier_ = text;
  return true;
}

bool LogTargetBase::setLogFile(const char* name, const char* folder) {
  const bool keepName = name == nullptr || *name == '\0';
  const std::string fileName = keepName ? fileName_ : std::string(name);
  std::string path;
  if (folder != nullptr && *folder != '\0') path = folder;
  // On failure filePath_ and fileName_ keep their old values, and fileUsable_ false makes
  // onRegisterTarget refuse the target.
  if ((!keepName && !isFileName(fileName)) || (path.empty() && !defaultLogFolder(path))) {
    fileUsable_ = false;
    return false;
  }
  appendPath(path, fileName);
  filePath_ = path;
  fileName_ = fileName;
  // A registered target reopens its live stream. Before registration a throwaway stream only
  // proves that the file opens; stream_ itself is opened at registration.
  if (registered_) {
    fileUsable_ = SetStreamHandle(stream_);
  } else {
    std::ofstream probe;
    fileUsable_ = SetStreamHandle(probe);
  }
  return fileUsable_;
}

bool LogTargetBase::SetStreamPath(const std::string& name) {
  std::string path;
  // Only filePath_ changes; fileName_ and the open stream are left as they are.
  if (!getTempPath(path) || !appendPath(path, name)) return false;
  filePath_ = path;
  return true;
}

int32_t LogTargetBase::incrementRefCount() {
  std::lock_guard<std::mutex> hold(refCountMutex_);
  return ++refCount_;
}

int32_t LogTargetBase::decrementRefCount() {
  std::lock_guard<std::mutex> hold(refCountMutex_);
  return --refCount_;
}

int32_t LogTargetBase::getRefCount() const {
  std::lock_guard<std::mutex> hold(refCountMutex_);
  return refCount_;
}

// ~/Library/Logs/Quorvane/OQV. The levels made here belong to the console
// user (when one is signed in), so the user's own unelevated runs write there
// too. A folder that cannot be made fails the opening of the log in it.
bool LogTargetBase::defaultLogFolder(std::string& folder) const {
  if (!getTempPath(folder) || !appendPath(folder, "Quorvane") || !appendPath(folder, "OQV"))
    return false;
  (void)KIVOUtils::FolderWalk::Make(folder, kLogFolderMode,
                                    KIVOUtils::FolderWalk::ConsoleUserOwner());
  return true;
}

}  // namespace kivo
