#pragma once

#include <atomic>

#include "foundation/utils/AbstractLogger.h"

// The package download manager's logger holder, one per process: its client
// hands it the application logger, and every class of the package manager
// writes through getLoggerPtr() (trace, debug, info, warn, error). The
// foundation's folder copy reports its failed attempts through it too.
class LoggerBridge {
 public:
  // Created on first use; never destroyed before exit.
  static LoggerBridge* GetInstance();

  LoggerBridge(const LoggerBridge&) = delete;
  LoggerBridge& operator=(const LoggerBridge&) = delete;

  // Not owned: `logger` must outlive its use here; null stops the logging.
  void setLoggerInfo(kivo::AbstractLogger* logger);
  // The logger last set; null when none was (then nothing is logged).
  kivo::AbstractLogger* getLoggerPtr() const;

 private:
  LoggerBridge() = default;

  // Set and read from any thread.
  std::atomic<kivo::AbstractLogger*> logger_{nullptr};
};
