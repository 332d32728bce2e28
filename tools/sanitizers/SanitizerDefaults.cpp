// The sanitizer runtimes' defaults, linked into every executable of a build
// with QUORVANE_SANITIZE (the asan-ubsan and tsan presets); each runtime reads
// its own. They live in the programs rather than in the tests' environment
// because the tests start programs that set their own environment, run as
// root or as other users, or run from a copy outside the build tree. The
// *SAN_OPTIONS variables still override them.

#include <unistd.h>

#include "tools/sanitizers/Suppressions.h"

extern "C" {

// In both runtimes an allocation too large to make returns null, as the C++
// runtime's does: our code asks with new (std::nothrow) and reports the
// failure, which the tests check. AddressSanitizer also checks for stack
// frames used after their function returned and for globals read before
// their initialiser ran.
#define QUORVANE_ASAN_CHECKS                                     \
  "allocator_may_return_null=1:detect_stack_use_after_return=1:" \
  "check_initialization_order=1:strict_init_order=1"

// LeakSanitizer stops the process's threads with ptrace at exit, which a
// process whose real and effective users differ may not do (a root program
// that switched to the console user, as the tools are run): it would end in
// "LeakSanitizer has encountered a fatal error" instead of a leak check.
const char* __asan_default_options() {
  return getuid() == geteuid() ? QUORVANE_ASAN_CHECKS : QUORVANE_ASAN_CHECKS ":detect_leaks=0";
}

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

const char* __tsan_default_options() {
  return "allocator_may_return_null=1:second_deadlock_stack=1";
}

const char* __tsan_default_suppressions() { return kTsanSuppressions; }

const char* __lsan_default_suppressions() { return kLsanSuppressions; }

}  // extern "C"
