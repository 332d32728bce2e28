#pragma once

#include <string>
#include <vector>

namespace platform {

// Pointers into `texts` ending in a null entry, as exec and posix_spawn take
// their argument and environment lists. Valid while `texts` is unchanged.
inline std::vector<char*> NullTerminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace platform
