#pragma once

#include <string>

#include "platform/posix/ScopedFd.h"

namespace KIVOUtils {

// One dynamically loaded library, owned by the object and closed with it.
// Not safe for concurrent use of one object.
class NativeLibrary {
 public:
  NativeLibrary() = default;
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // Loads `path`, resolving every symbol now. True at once, without looking
  // at `path`, when a library is already held. An empty path fails. A
  // failure is logged (WARN, tag "NativeLibrary") with the loader's error text.
  [[nodiscard]] bool loadLibraryWithPath(const std::string& path);
  // Loads the library open as `fd` (one that was verified through it), so
  // that what loads is that file whatever now lies at `path`, which only names
  // it in the log line of a failure. A copy of the descriptor stays open while
  // the library is loaded: the library's own name is "/proc/self/fd/<copy>",
  // unless the file was loaded already and keeps its first name.
  [[nodiscard]] bool loadLibraryFromDescriptor(int fd, const std::string& path);
  bool isLoaded() const { return handle_ != nullptr; }
  // The address of the exported `symbol`; null when nothing is loaded or the
  // symbol is missing.
  void* getMethodHandle(const char* symbol) const;
  // False when nothing is loaded or the library cannot be closed (the handle
  // is kept then).
  bool unloadLibrary();

 private:
  void* handle_ = nullptr;
  // The descriptor a library loaded from a descriptor is named by; closed
  // after the library.
  platform::ScopedFd descriptor_;
};

}  // namespace KIVOUtils
