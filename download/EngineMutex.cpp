/*
 * Wraps one POSIX mutex. Each operation checks the result of its pthread call; any non-zero result
 * goes to Fail, which logs it and ends the process with that operation's code.
 */
#include "download/EngineMutex.h"

#include <cstdlib>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

// Logs the failed call's result and ends the process: the engine's state
// is no longer guarded.
[[noreturn]] void Fail(const char* message, int result, int exitCode) {
  GDELogger::get().error("", "%s %d", message, result);
  // The negative codes reach the parent as their low eight bits: -24 is seen as 232, that is 256 -
  // 24.
  std::exit(exitCode);
}

}  // namespace

void EngineMutex::init() {
  if (const int result = pthread_mutex_init(&mutex_, nullptr); result != 0)
    Fail("Error initializing mutex", result, -21);
}

void EngineMutex::lock() {
  if (const int result = pthread_mutex_lock(&mutex_); result != 0)
    Fail("Error acquiring mutex", result, -22);
}

void EngineMutex::unlock() {
  if (const int result = pthread_mutex_unlock(&mutex_); result != 0)
    Fail("Error releasing mutex", result, -23);
}

void EngineMutex::destroy() {
  if (const int result = pthread_mutex_destroy(&mutex_); result != 0)
    Fail("Error deleting mutex", result, -24);
}
