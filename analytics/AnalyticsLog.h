#pragma once

#include "foundation/logging/ComponentLog.h"

namespace AnalyticsFramework {

// A line of the analytics pipelines under `component`. A pipeline logs only
// when its caller gave it a logger at init (`logger` non-null); the line then
// goes where every layer's lines go (LogComponent). Warnings and errors carry
// an empty error tag.
template <typename... Args>
void AnalyticsLog(const void* logger, int level, const char* component, const char* format,
                  Args... args) {
  if (logger != nullptr) LogComponent(level, component, "", format, args...);
}

}  // namespace AnalyticsFramework
