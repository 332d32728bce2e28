#include "messaging/AppletMessageOutput.h"

#include <cstdlib>
#include <cstring>

namespace VaskSDK {

namespace {

bool FreeText(const void* text) {
  if (text != nullptr) std::free(const_cast<void*>(text));
  return true;
}

}  // namespace

const char* AppletMessageOutput::GetOutput(ReleaseFunction* release) const {
  if (release != nullptr) *release = nullptr;
  if (fixed != nullptr) return fixed;
  if (text.empty()) return "";
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return "";
  std::memcpy(copy, text.c_str(), text.size() + 1);
  if (release != nullptr) {
    *release = &FreeText;
    return copy;
  }
  // No slot to hand the release function back through: the copy would leak.
  std::free(copy);
  return "";
}

}  // namespace VaskSDK
