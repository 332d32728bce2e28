#pragma once

#include <string>
#include <vector>

namespace KIVOUtils {

// Runs a script in a fresh JavaScript context and calls one of the functions
// it defines. Nothing survives a call: each makes and releases its own
// context. Safe on any thread; the calling thread does the work.
class JSUtils {
 public:
  // Evaluates `script`, then calls `functionName` with `arguments` as
  // strings, in order. True with the function's string result (UTF-8) in
  // `result`; false with `result` empty when the script does not parse or
  // throws, the function throws, is missing or returns anything but a
  // string. `logger` is a kivo::AbstractLogger* or null (component "JSUtils").
  // No time limit: a script that never returns blocks the caller.
  static bool executeJSFunction(const std::string& script, const std::string& functionName,
                                const std::vector<std::string>& arguments, std::string& result,
                                void* logger);

  // executeJSFunction, with the evaluation and the call each stopped once it
  // has run `timeLimitSeconds` (0 or less: no limit). A stopped run answers
  // false, `result` empty, and sets `timedOut`; otherwise `timedOut` is
  // cleared.
  static bool executeJSFunctionWithTimeLimit(const std::string& script,
                                             const std::string& functionName,
                                             const std::vector<std::string>& arguments,
                                             double timeLimitSeconds, std::string& result,
                                             bool& timedOut, void* logger);
};

}  // namespace KIVOUtils
