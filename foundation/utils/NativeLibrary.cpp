#include "foundation/utils/NativeLibrary.h"

#include <dlfcn.h>

#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {

NativeLibrary::~NativeLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool NativeLibrary::loadLibraryWithPath(const std::string& path) {
  if (handle_ != nullptr) return true;
  // dlopen("") answers the main program, which is not a library.
  if (!path.empty()) handle_ = dlopen(path.c_str(), RTLD_NOW);
  if (handle_ != nullptr) return true;
  const char* error = path.empty() ? "empty path" : dlerror();
  UtilityLog(nullptr, kivo::WARN, "NativeLibrary", "Unable to load library at path: %s. Error: %s",
             path.c_str(), error != nullptr ? error : "");
  return false;
}

void* NativeLibrary::getMethodHandle(const char* symbol) const {
  if (handle_ == nullptr || symbol == nullptr) return nullptr;
  return dlsym(handle_, symbol);
}

bool NativeLibrary::unloadLibrary() {
  if (handle_ == nullptr || dlclose(handle_) != 0) return false;
  handle_ = nullptr;
  return true;
}

}  // namespace KIVOUtils
