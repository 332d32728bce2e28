/*
 * Stores an event's parameters as an ordered list of (name, value) pairs and answers presence
 * queries on it; the two text writers are stubs for the pipeline events to override.
 */
#include "analytics/AnalyticsEvent.h"

#include <algorithm>

namespace AnalyticsFramework {

bool AnalyticsEvent::toXMLString(std::string&) { return false; }

bool AnalyticsEvent::toJSONString(std::string&) { return false; }

bool AnalyticsEvent::setEventAttribute(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  // Only the first pair of this exact name can be found and erased, and since every set erases
  // before appending, a name never appears twice.
  const auto found = std::find_if(parameters_.begin(), parameters_.end(),
                                  [name](const Parameter& p) { return p.first == name; });
  if (found != parameters_.end()) parameters_.erase(found);
  parameters_.emplace_back(name, value);
  return true;
}

bool AnalyticsEvent::IsEventParamPresent(const char* name) const {
  if (name == nullptr) return false;
  return std::any_of(parameters_.begin(), parameters_.end(),
                     [name](const Parameter& p) { return p.first == name && !p.second.empty(); });
}

}  // namespace AnalyticsFramework
