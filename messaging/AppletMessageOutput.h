#pragma once

#include <string>

#include "messaging/MessageStruct.h"

namespace VaskSDK {

// The answer of a receiver: a text of its own, or `fixed`, a text that
// outlives the call (a static one or one a long-lived object owns); when
// `fixed` is set it is the answer and `text` is ignored.
struct AppletMessageOutput {
  std::string text;
  const char* fixed = nullptr;

  // The answer for the library boundary. `fixed` as it is, with no release
  // function; else a malloc'ed copy of a non-empty `text`, with a function
  // that frees it; else the static "" with none. Never null.
  const char* GetOutput(ReleaseFunction* release) const;
};

}  // namespace VaskSDK
