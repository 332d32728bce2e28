#pragma once

#include <map>

#include "foundation/utils/NativeCriticalSection.h"

namespace AnalyticsFramework {

// An ordered map from a key to an object held elsewhere, with the lock that
// guards it. Keys compare as values: for a `const char*` key, as pointers,
// so only the very pointer that was inserted finds its entry.
template <typename K, typename V>
class ObjectMap {
 public:
  ObjectMap() = default;
  ObjectMap(const ObjectMap&) = delete;
  ObjectMap& operator=(const ObjectMap&) = delete;

  KIVOUtils::NativeCriticalSection& lock() { return lock_; }
  // The map itself; hold lock() while using it.
  std::map<K, V*>& entries() { return entries_; }

 private:
  KIVOUtils::NativeCriticalSection lock_;
  std::map<K, V*> entries_;
};

}  // namespace AnalyticsFramework
