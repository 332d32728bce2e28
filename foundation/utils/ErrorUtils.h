#pragma once

#include <string>

namespace KIVOUtils {

class ErrorUtils {
 public:
  // Puts "<component>:<code>" in front of `list`, a ","-joined list of such
  // entries, newest first ("B:22,A:1").
  static void AddComponentError(const std::string& component, int code, std::string& list);
};

}  // namespace KIVOUtils
