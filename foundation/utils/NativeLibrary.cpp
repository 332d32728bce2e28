#include "foundation/utils/NativeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {
namespace {

std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the loader answers `name` with a library it holds. It matches a name
// before it opens any file, against every name a library was asked for by: a
// second load of a file it holds adds that load's name to the library, and a
// library that cannot be unloaded keeps its names after their descriptors
// were closed and their numbers reused.
bool NameIsTaken(const std::string& name) {
  void* taken = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (taken == nullptr) {
    dlerror();  // the name's file is no library: nothing to report
    return false;
  }
  dlclose(taken);
  return true;
}

// A copy of `fd` under a number whose "/proc/self/fd/<copy>" no loaded library
// answers to. An empty file holds each number while its name is asked about,
// so that the loader can only answer by name, never by the identity of the
// file to load (that answer would be the right library whatever its name).
// Numbers are tried upwards until the process's descriptor limit: a library
// that stays loaded (one linked not to unload, loaded again from each fresh
// copy) keeps a name for every load, so any fixed number of tries would
// run out in a process that loads it often enough. Invalid, with errno set,
// when none can be had.
platform::ScopedFd CopyUnderFreshName(int fd) {
  platform::ScopedFd holder(memfd_create("name-holder", MFD_CLOEXEC));
  while (holder.valid() && NameIsTaken(DescriptorName(holder.get())))
    holder = platform::ScopedFd(fcntl(holder.get(), F_DUPFD_CLOEXEC, holder.get() + 1));
  if (!holder.valid() || dup3(fd, holder.get(), O_CLOEXEC) < 0) return {};
  return holder;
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
  platform::ScopedFd copy = fd >= 0 ? CopyUnderFreshName(fd) : platform::ScopedFd();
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
