#pragma once

#include <string>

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
  bool isLoaded() const { return handle_ != nullptr; }
  // The address of the exported `symbol`; null when nothing is loaded or the
  // symbol is missing.
  void* getMethodHandle(const char* symbol) const;
  // False when nothing is loaded or the library cannot be closed (the handle
  // is kept then).
  bool unloadLibrary();

 private:
  void* handle_ = nullptr;
};

}  // namespace KIVOUtils
