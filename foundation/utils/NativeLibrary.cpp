#include "foundation/utils/NativeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {
namespace {

// Descriptor numbers tried before giving up on a fresh name.
constexpr int kNameAttempts = 64;

std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool NameIsLoaded(const std::string& name) {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void* wanted) {
               const char* loaded = info->dlpi_name;
               return loaded != nullptr && *static_cast<const std::string*>(wanted) == loaded ? 1
                                                                                              : 0;
             },
             const_cast<std::string*>(&name)) != 0;
}

// A copy of `fd` whose "/proc/self/fd/<copy>" names no library still loaded:
// dlopen answers a name it has loaded before with that library, which a
// library that cannot be unloaded keeps after its descriptor was closed and
// its number reused. -1, with errno set, when none can be had.
int CopyUnderFreshName(int fd) {
  int lowest = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (copy < 0 || !NameIsLoaded(DescriptorName(copy))) return copy;
    close(copy);
    lowest = copy + 1;
  }
  errno = EMFILE;
  return -1;
}

void LogLoadFailure(const std::string& path, const char* error) {
  UtilityLog(nullptr, kivo::WARN, "NativeLibrary", "Unable to load library at path: %s. Error: %s",
             path.c_str(), error != nullptr ? error : "");
}

}  // namespace

NativeLibrary::~NativeLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool NativeLibrary::loadLibraryWithPath(const std::string& path) {
  if (handle_ != nullptr) return true;
  // dlopen("") answers the main program, which is not a library.
  if (!path.empty()) handle_ = dlopen(path.c_str(), RTLD_NOW);
  if (handle_ != nullptr) return true;
  LogLoadFailure(path, path.empty() ? "empty path" : dlerror());
  return false;
}

bool NativeLibrary::loadLibraryFromDescriptor(int fd, const std::string& path) {
  if (handle_ != nullptr) return true;
  platform::ScopedFd copy(fd >= 0 ? CopyUnderFreshName(fd) : -1);
  if (!copy.valid()) {
    LogLoadFailure(path, fd >= 0 ? std::strerror(errno) : "no descriptor");
    return false;
  }
  handle_ = dlopen(DescriptorName(copy.get()).c_str(), RTLD_NOW);
  if (handle_ == nullptr) {
    LogLoadFailure(path, dlerror());
    return false;
  }
  descriptor_ = std::move(copy);
  return true;
}

void* NativeLibrary::getMethodHandle(const char* symbol) const {
  if (handle_ == nullptr || symbol == nullptr) return nullptr;
  return dlsym(handle_, symbol);
}

bool NativeLibrary::unloadLibrary() {
  if (handle_ == nullptr || dlclose(handle_) != 0) return false;
  handle_ = nullptr;
  descriptor_.reset();
  return true;
}

}  // namespace KIVOUtils
