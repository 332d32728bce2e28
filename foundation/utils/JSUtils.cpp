/*
 * Runs a named function of a script in a fresh JavaScriptCore global context. A run checks the
 * syntax, evaluates the script, then builds a wrapper function that calls the named function with
 * string arguments inside try/catch, and takes its string answer. An optional time limit uses the
 * engine's watchdog: it is set on the context's group and cleared before the context is released.
 * When the watchdog fires, the call counts as timed out, whatever the run returned. ScopedJSString
 * releases engine strings, and ValueText turns values into std::string for results and logs.
 */
#include "foundation/utils/JSUtils.h"

#include <JavaScriptCore/JavaScript.h>

#include <memory>

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilityLog.h"

// The engine's watchdog: exported by the library, left out of its public
// headers. Once a script has run `limit` seconds the callback is asked, and
// its true stops the script with an exception that scripts cannot catch.
extern "C" {
// The callback's true answer stops the running script.
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* data);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* data);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace KIVOUtils {
namespace {

constexpr char kComponent[] = "JSUtils";

// Owns one engine string.
class ScopedJSString {
 public:
  explicit ScopedJSString(const std::string& text)
      : string_(JSStringCreateWithUTF8CString(text.c_str())) {}
  // Adopts a string from a Copy or Create call, so it is released exactly once.
  explicit ScopedJSString(JSStringRef adopted) : string_(adopted) {}
  // Moving leaves `other` null, so only one object releases the string. This matters because the
  // vector of names moves its elements when it grows.
  ScopedJSString(ScopedJSString&& other) noexcept : string_(other.string_) {
    other.string_ = nullptr;
  }
  ScopedJSString(const ScopedJSString&) = delete;
  ScopedJSString& operator=(const ScopedJSString&) = delete;
  ~ScopedJSString() {
    if (string_ != nullptr) JSStringRelease(string_);
  }
  JSStringRef get() const { return string_; }

 private:
  JSStringRef string_;
};

// The maximum size leaves room for the terminator, and `written` counts that terminator, hence
// minus one. For example, "ok" gives written 3 and a string of 2; a written 0 gives "".
std::string ToUTF8(JSStringRef string) {
  const size_t capacity = JSStringGetMaximumUTF8CStringSize(string);
  std::unique_ptr<char[]> buffer(new char[capacity]);
  const size_t written = JSStringGetUTF8CString(string, buffer.get(), capacity);
  return std::string(buffer.get(), written > 0 ? written - 1 : 0);
}

// The text form of `value` (usually an exception); "" for none.
std::string ValueText(JSContextRef context, JSValueRef value) {
  if (value == nullptr) return "";
  JSValueRef ignored = nullptr;
  // Any exception raised by the conversion itself is ignored; a null string gives "".
  JSStringRef text = JSValueToStringCopy(context, value, &ignored);
  if (text == nullptr) return "";
  ScopedJSString owned(text);
  return ToUTF8(text);
}

// Set by the watchdog's callback on the thread that runs the script.
struct Watchdog {
  // Read after the run, on the same thread that ran the script.
  bool fired = false;
};

// Always answers true, so the script stops the first time the limit is reached; the flag lets the
// caller tell this stop apart from other failures.
bool StopScript(JSContextRef, void* data) {
  static_cast<Watchdog*>(data)->fired = true;
  return true;
}

// "try { return name(oqvArg0,oqvArg1); } catch (e) { return false;}"
std::string WrapperBody(const std::string& functionName, const std::vector<std::string>& names) {
  std::string list;
  // For example, {"oqvArg0","oqvArg1"} gives "oqvArg0,oqvArg1"; no names give "".
  for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ",") + names[i];
  // The catch turns any throw of the function into false, which is not a string, so callJSFunction
  // fails with no exception set.
  return "try { return " + functionName + "(" + list + "); } catch (e) { return false;}";
}

std::string WrapperName(const std::string& functionName) {
  std::string guid;
  StringUtils::GUIDString(guid);
  // The GUID is stripped of braces and dashes, so the wrapper's name is the function name followed
  // by the GUID's other characters.
  for (const char* piece : {"{", "}", "-"}) StringUtils::Replace(guid, piece, "");
  return functionName + guid;
}

// Makes a wrapper that calls `functionName` with `arguments` and calls it.
// True with the string it answered in `returned`; false with `returned`
// empty and, when the engine raised one, the exception in `exception`.
bool callJSFunction(JSContextRef context, const std::string& functionName,
                    const std::vector<std::string>& arguments, std::string& returned,
                    JSValueRef& exception, void* logger) {
  // Cleared first, so every false return leaves both outputs empty or null.
  returned.clear();
  exception = nullptr;
  std::vector<std::string> names;
  std::vector<ScopedJSString> nameStrings;
  std::vector<JSStringRef> nameRefs;
  std::vector<JSValueRef> values;
  // Each argument becomes a JS string passed as parameter oqvArgN. nameStrings keeps the parameter
  // names alive until the wrapper is made.
  for (size_t i = 0; i < arguments.size(); ++i) {
    names.push_back("oqvArg" + std::to_string(i));
    nameStrings.emplace_back(names.back());
    nameRefs.push_back(nameStrings.back().get());
    ScopedJSString argument(arguments[i]);
    values.push_back(JSValueMakeString(context, argument.get()));
  }
  ScopedJSString name(WrapperName(functionName));
  ScopedJSString body(WrapperBody(functionName, names));
  JSObjectRef wrapper =
      JSObjectMakeFunction(context, name.get(), static_cast<unsigned>(nameRefs.size()),
                           nameRefs.data(), body.get(), nullptr, 1, &exception);
  if (exception != nullptr || wrapper == nullptr) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "Failed in JSObjectMakeFunction.Exception: %s while creating the wrapper function.",
               ValueText(context, exception).c_str());
    return false;
  }
  JSValueRef value =
      JSObjectCallAsFunction(context, wrapper, nullptr, values.size(), values.data(), &exception);
  if (exception != nullptr) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "Failed in JSObjectCallAsFunction.Exception: %s while calling the wrapper function.",
               ValueText(context, exception).c_str());
    return false;
  }
  if (value == nullptr) {
    UtilityLog(logger, kivo::ERROR, kComponent, "Return value of JScript is NULL.");
    return false;
  }
  // Where a false from the wrapper's catch ends up.
  if (!JSValueIsString(context, value)) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "Return value of JScript is not a string or an exception occured in JSScript "
               "passed for execution.");
    return false;
  }
  returned = ValueText(context, value);
  return true;
}

// Steps 2 to 4 of a run in `context`: check, evaluate, call.
bool RunInContext(JSGlobalContextRef context, const std::string& script,
                  const std::string& functionName, const std::vector<std::string>& arguments,
                  std::string& result, void* logger) {
  ScopedJSString source(script);
  JSValueRef exception = nullptr;
  // A syntax error stops the run before any of the script executes.
  if (!JSCheckScriptSyntax(context, source.get(), nullptr, 1, &exception)) {
    UtilityLog(logger, kivo::ERROR, kComponent, "JS Error: Incorrect Syntax.");
    if (exception != nullptr)
      UtilityLog(logger, kivo::ERROR, kComponent, "JS Error: Incorrect Syntax Exception: %s ",
                 ValueText(context, exception).c_str());
    return false;
  }
  exception = nullptr;
  // Evaluating defines the script's functions as globals of the context; the script's own result
  // is discarded.
  JSEvaluateScript(context, source.get(), nullptr, nullptr, 1, &exception);
  if (exception != nullptr) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "JS Error: Exception: %s while evaluating the script: %s",
               ValueText(context, exception).c_str(), script.c_str());
    return false;
  }
  std::string returned;
  if (!callJSFunction(context, functionName, arguments, returned, exception, logger)) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "JS Error: Failed in function execution. Either the return value is non-string "
               "or function threw an exception.");
    if (exception != nullptr)
      UtilityLog(logger, kivo::ERROR, kComponent,
                 "JS Error: Exception: %s while executing function: %s",
                 ValueText(context, exception).c_str(), functionName.c_str());
    return false;
  }
  UtilityLog(logger, kivo::DEBUG, kComponent, "Executed JS Function successfully.");
  // `result` is set only here, after every step has succeeded.
  result = returned;
  return true;
}

}  // namespace

// A limit of 0 installs no watchdog, so `timedOut` stays false and is dropped.
bool JSUtils::executeJSFunction(const std::string& script, const std::string& functionName,
                                const std::vector<std::string>& arguments, std::string& result,
                                void* logger) {
  bool timedOut = false;
  return executeJSFunctionWithTimeLimit(script, functionName, arguments, 0, result, timedOut,
                                        logger);
}

bool JSUtils::executeJSFunctionWithTimeLimit(const std::string& script,
                                             const std::string& functionName,
                                             const std::vector<std::string>& arguments,
                                             double timeLimitSeconds, std::string& result,
                                             bool& timedOut, void* logger) {
  result.clear();
  timedOut = false;
  // A null class gives the default global object.
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  if (context == nullptr) {
    UtilityLog(logger, kivo::ERROR, kComponent, "Failed in JSGlobalContextCreate.");
    return false;
  }
  // A context made this way has a group of its own, so the limit binds
  // this run only.
  Watchdog watchdog;
  // Only a positive limit installs the watchdog. It gets the address of the local Watchdog, which
  // stays valid because the limit is cleared before this frame returns.
  if (timeLimitSeconds > 0)
    JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(context), timeLimitSeconds, &StopScript,
                                        &watchdog);
  const bool succeeded = RunInContext(context, script, functionName, arguments, result, logger);
  // Cleared before the release, so the callback can never run after `watchdog` is gone.
  if (timeLimitSeconds > 0) JSContextGroupClearExecutionTimeLimit(JSContextGetGroup(context));
  JSGlobalContextRelease(context);
  // A fired watchdog overrides the run's outcome: `result` is cleared and the call reports a
  // timeout even if RunInContext returned true.
  if (watchdog.fired) {
    UtilityLog(logger, kivo::ERROR, kComponent, "JS Error: Script stopped after %g s.",
               timeLimitSeconds);
    result.clear();
    timedOut = true;
    return false;
  }
  return succeeded;
}

}  // namespace KIVOUtils
