/*
 * Keeps the one process-wide logger pointer in an atomic, so any thread may swap or read it.
 */
#include "foundation/utils/LoggerBridge.h"

LoggerBridge* LoggerBridge::GetInstance() {
  static LoggerBridge instance;
  return &instance;
}

void LoggerBridge::setLoggerInfo(kivo::AbstractLogger* logger) { logger_.store(logger); }

kivo::AbstractLogger* LoggerBridge::getLoggerPtr() const { return logger_.load(); }
