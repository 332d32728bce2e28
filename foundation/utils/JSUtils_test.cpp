/*
 * Tests both JSUtils entry points with table-driven cases: for each case it checks the boolean
 * answer, the result string and the log lines that UtilityLogCapture gathers at ERROR and DEBUG.
 * Each case gets its own capture, so log lines from one case cannot satisfy the checks of the
 * next. Scripts define top-level functions, and the tests call them by name with string arguments.
 * Separate tests cover a throwing function, isolation between runs, and loops stopped by the 0.2 s
 * limit.
 */
#include "foundation/utils/JSUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/utils/testing/UtilityLogCapture.h"

namespace KIVOUtils {
namespace {

using testing_support::UtilityLogCapture;

// These are the log texts the wrapper must write; the cases below check them with capture.Has.
constexpr char kIncorrectSyntax[] = "JS Error: Incorrect Syntax.";
constexpr char kSyntaxException[] = "JS Error: Incorrect Syntax Exception: ";
constexpr char kEvaluationException[] = "JS Error: Exception: ";
constexpr char kFunctionFailed[] = "JS Error: Failed in function execution.";
constexpr char kNotAString[] = "Return value of JScript is not a string";

// A number result, a throwing function and a missing function all log the same two ERROR lines.
// Only a bad parse or a top-level throw logs something different.
TEST(JSUtils, RunsTheNamedFunctionAndAnswersItsStringResult) {
  struct Case {
    const char* name;
    std::string script;
    std::string function;
    std::vector<std::string> arguments;
    bool succeeds;
    std::string result;
    std::vector<std::string> errorLines;  // each must appear at ERROR
  };
  const Case cases[] = {
      {"string result", "function f() { return '42'; }", "f", {}, true, "42", {}},
      {"arguments as strings, in order",
       "function join(a, b, c) { return typeof a + ':' + a + b + c; }",
       "join",
       {"1", "two", "3"},
       true,
       "string:1two3",
       {}},
      {"no arguments reach the function as none",
       "function count() { return String(arguments.length); }",
       "count",
       {},
       true,
       "0",
       {}},
      {"UTF-8 both ways",
       "function echo(s) { return s + '\\u00e9'; }",
       "echo",
       {"caf\xc3\xa9 "},
       true,
       "caf\xc3\xa9 \xc3\xa9",
       {}},
      {"number result",
       "function f() { return 42; }",
       "f",
       {},
       false,
       "",
       {kFunctionFailed, kNotAString}},
      {"function throws: the wrapper answers false",
       "function f() { throw new Error('x'); }",
       "f",
       {},
       false,
       "",
       {kFunctionFailed, kNotAString}},
      {"undefined function",
       "function f() { return 'a'; }",
       "g",
       {},
       false,
       "",
       {kFunctionFailed, kNotAString}},
      {"syntax error",
       "function f( { return 'a'; }",
       "f",
       {},
       false,
       "",
       {kIncorrectSyntax, kSyntaxException}},
      {"top level throws",
       "throw new Error('top'); function f() { return 'a'; }",
       "f",
       {},
       false,
       "",
       {kEvaluationException, "Error: top while evaluating the script: throw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    // Starting from "stale" shows that each failing call empties `result` instead of leaving it
    // untouched.
    std::string result = "stale";
    EXPECT_EQ(JSUtils::executeJSFunction(c.script, c.function, c.arguments, result, nullptr),
              c.succeeds);
    EXPECT_EQ(result, c.result);
    for (const std::string& line : c.errorLines)
      EXPECT_TRUE(capture.Has(kivo::ERROR, line)) << line;
    // The DEBUG success line must appear exactly when the call succeeds and be absent on every
    // failure.
    EXPECT_EQ(capture.Has(kivo::DEBUG, "Executed JS Function successfully."), c.succeeds);
  }
}

// A throw inside the called function must not log the "while executing function" text at any
// level. A top-level throw does log its exception text, as the last case above shows.
TEST(JSUtils, ThrowingFunctionGivesNoExceptionLineFromTheCall) {
  UtilityLogCapture capture;
  std::string result;
  EXPECT_FALSE(
      JSUtils::executeJSFunction("function f() { throw 'no'; }", "f", {}, result, nullptr));
  EXPECT_FALSE(capture.HasAtAnyLevel("while executing function"));
}

// The second script reads `kept`, which only the first script defined; because each call gets a
// fresh context, the read throws and the call fails.
TEST(JSUtils, NothingSurvivesFromOneRunToTheNext) {
  std::string result;
  ASSERT_TRUE(JSUtils::executeJSFunction("var kept = 'x'; function f() { return kept; }", "f", {},
                                         result, nullptr));
  EXPECT_FALSE(
      JSUtils::executeJSFunction("function g() { return kept; }", "g", {}, result, nullptr));
}

// Even a loop that catches every exception is stopped, so the script cannot catch or swallow the
// stop.
TEST(JSUtils, TimeLimitStopsALoopingScript) {
  struct Case {
    const char* name;
    std::string script;
    bool succeeds;
    bool timedOut;
  };
  const Case cases[] = {
      {"loop in the function", "function f() { while (true) {} }", false, true},
      {"loop at the top level", "while (true) {} function f() { return 'a'; }", false, true},
      {"loop that catches everything",
       "function f() { for (;;) { try { while (true) {} } catch (e) {} } }", false, true},
      {"quick script keeps its result", "function f() { return 'done'; }", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    std::string result;
    // Starting each flag at the opposite of the expected value shows that the call both sets and
    // clears `timedOut`.
    bool timedOut = !c.timedOut;
    EXPECT_EQ(
        JSUtils::executeJSFunctionWithTimeLimit(c.script, "f", {}, 0.2, result, timedOut, nullptr),
        c.succeeds);
    EXPECT_EQ(timedOut, c.timedOut);
    EXPECT_EQ(result.empty(), !c.succeeds);
    // The ERROR line gives the limit as "0.2 s" and appears only for runs that were stopped.
    EXPECT_EQ(capture.Has(kivo::ERROR, "JS Error: Script stopped after 0.2 s."), c.timedOut);
  }
}

}  // namespace
}  // namespace KIVOUtils
