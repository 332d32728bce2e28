#pragma once

#include <chrono>

// The waits of a download's threads that the engine counts in seconds: the
// hang check's 101 s without data, the single stream's 60 s without data,
// and the back-off waits before a retry. Clients keep the real second;
// tests shorten it so that these rules play out in moments.
struct EngineTimings {
  std::chrono::milliseconds second{1000};
};
