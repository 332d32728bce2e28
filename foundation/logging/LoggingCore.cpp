/*
 * Keeps, per logger identifier, the registered targets in registration order and hands every line
 * to each target of its identifier, with one mutex over both the map and the writes so a target is
 * never removed mid-write. Registration asks the target first, ignores a repeat and counts a
 * reference; unregistration drops the reference, calls the target's hook only when the count
 * reaches zero, and erases emptied lists. Both log overloads end in dispatch, which receives null
 * arguments when the message is to be written unchanged.
 */
#include "foundation/logging/LoggingCore.h"

#include <unistd.h>

#include <algorithm>

#include "foundation/logging/LogTargetBase.h"

namespace kivo {

LoggingCore* LoggingCore::getInstance() {
  static LoggingCore instance;
  return &instance;
}

bool LoggingCore::registerTarget(LogTargetBase* target) {
  if (target == nullptr) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  // A refused target returns before the map is touched, so no empty list is made for its
  // identifier.
  if (!target->onRegisterTarget()) return false;
  std::vector<LogTargetBase*>& list = targets_[target->getIdentifier()];
  // A repeat registration succeeds without a second reference or entry.
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  target->incrementRefCount();
  list.push_back(target);
  return true;
}

bool LoggingCore::unregisterTarget(LogTargetBase* target) {
  if (target == nullptr) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = targets_.find(target->getIdentifier());
  // An identifier with no list counts as success; a known identifier without this target fails
  // below.
  if (found == targets_.end()) return true;
  std::vector<LogTargetBase*>& list = found->second;
  const auto position = std::find(list.begin(), list.end(), target);
  if (position == list.end()) return false;
  bool result = true;
  // The hook's answer becomes the result, but the entry is erased either way.
  if (target->decrementRefCount() == 0) result = target->onUnregisterTarget();
  list.erase(position);
  if (list.empty()) targets_.erase(found);
  return result;
}

void LoggingCore::log(const char* identifier, Log_Level level, const char* sessionId,
                      const char* mode, const char* subDomain, const char* component,
                      const char* text1, const char* text2, const char* format, va_list args,
                      uint64_t timeMs) {
  va_list copy;
  va_copy(copy, args);
  dispatch(identifier, level, sessionId, mode, subDomain, component, text1, text2, format, &copy,
           timeMs);
  va_end(copy);
}

void LoggingCore::log(const char* identifier, Log_Level level, const char* sessionId,
                      const char* mode, const char* subDomain, const char* component,
                      const char* text1, const char* text2, const char* format, uint64_t timeMs) {
  dispatch(identifier, level, sessionId, mode, subDomain, component, text1, text2, format, nullptr,
           timeMs);
}

std::string LoggingCore::generateSessionId() const { return std::to_string(getpid()); }

void LoggingCore::dispatch(const char* identifier, Log_Level level, const char* sessionId,
                           const char* mode, const char* subDomain, const char* component,
                           const char* text1, const char* text2, const char* format, va_list* args,
                           uint64_t timeMs) {
  if (identifier == nullptr) return;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = targets_.find(identifier);
  if (found == targets_.end()) return;
  for (LogTargetBase* target : found->second) {
    // Each target consumes its own copy of the arguments.
    va_list copy;
    if (args != nullptr) va_copy(copy, *args);
    target->writeLog(level, sessionId, mode, subDomain, component, text1, text2, format,
                     args != nullptr ? &copy : nullptr, timeMs, true);
    if (args != nullptr) va_end(copy);
  }
}

}  // namespace kivo
