/*
 * Prepends one "component:code" entry to a comma-joined error list.
 */
#include "foundation/utils/ErrorUtils.h"

namespace KIVOUtils {

void ErrorUtils::AddComponentError(const std::string& component, int code, std::string& list) {
  std::string entry = component + ":" + std::to_string(code);
  // Empty list: no comma.
  if (!list.empty()) entry += "," + list;
  list.swap(entry);
}

}  // namespace KIVOUtils
