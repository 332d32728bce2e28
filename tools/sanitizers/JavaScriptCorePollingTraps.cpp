// Built into every program of the tsan build only.

#include <cstdlib>

namespace {

// JavaScriptCore stops a script at its execution time limit by signalling the
// thread that runs it. ThreadSanitizer delivers a signal only when the thread
// next enters its runtime, which a script looping in compiled code never
// does, so the script would never stop. Told to poll, JavaScriptCore checks
// for the stop at every loop head instead. Set before main, so before the
// first context reads its options; a value already set is kept.
__attribute__((constructor)) void PollForTraps() { setenv("JSC_usePollingTraps", "1", 0); }

}  // namespace
