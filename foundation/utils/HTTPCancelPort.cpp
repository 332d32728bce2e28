#include "foundation/utils/HTTPCancelPort.h"

#include <map>
#include <mutex>

namespace KIVOUtils {

namespace {

// The ports by name; the mutex guards the map and each port's lifetime
// against a message arriving while it is being destroyed.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, HTTPCancelPort*>& Registry() {
  static std::map<std::string, HTTPCancelPort*> ports;
  return ports;
}

}  // namespace

HTTPCancelPort::HTTPCancelPort(std::string name) : name_(std::move(name)) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  registered_ = Registry().emplace(name_, this).second;
}

HTTPCancelPort::~HTTPCancelPort() {
  if (!registered_) return;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  Registry().erase(name_);
}

bool HTTPCancelPort::SendMessage(const std::string& name, int32_t id) {
  std::lock_guard<std::mutex> hold(RegistryMutex());
  auto found = Registry().find(name);
  if (found == Registry().end()) return false;
  if (id == kCancelMessage) found->second->cancelled_.store(true);
  return true;
}

}  // namespace KIVOUtils
