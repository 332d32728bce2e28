#pragma once

#include <cstdint>
#include <string>

class DownloadGlobalData;

// Decides from a download's measured throughput whether it should run one
// downloader thread more, one fewer, or keep its count. It never touches
// threads: the download manager's monitor feeds it samples, reports its
// figures (intercept 11) and applies its decisions. It reads the download's
// bytes-received counter and the serialization queue's length while other
// threads change them. Used only on the monitor thread.
class AdaptiveThreadController {
 public:
  enum State : uint32_t {
    kDamp = 0,         // reducing threads
    kNop = 1,          // stable
    kExcite = 2,       // adding threads
    kProbeExcite = 3,  // trial of one thread more
    kProbeDamp = 4,    // trial of one thread fewer
  };
  enum Decision : uint32_t { kFewer = 0, kKeep = 1, kMore = 2 };

  explicit AdaptiveThreadController(DownloadGlobalData& data) : data_(data) {}

  // One throughput sample (thousands of bytes per second since the last
  // sample; 0 for the first and for one in the same second as the last).
  void sample();
  void sampleAt(uint64_t nowSeconds);
  // The decision; `valid` is false when the measurement is not stable
  // enough to take one (the caller then ignores it).
  uint32_t decide(bool& valid);
  // Sends the controller data record (intercept 11).
  void report();

  uint32_t state() const { return state_; }
  // The manager's reset to stable when it cannot apply a decision.
  void setState(uint32_t state) { state_ = state; }
  uint64_t average() const { return average_; }
  uint64_t previousAverage() const { return previousAverage_; }
  uint64_t variance() const { return variance_; }

  static const char* stateName(uint32_t state);

 private:
  static constexpr int kRing = 8;

  DownloadGlobalData& data_;
  uint32_t state_ = kExcite;
  int ringIndex_ = kRing - 1;  // the first sample goes to slot 0
  int sampleCount_ = 0;
  uint32_t previousState_ = kNop;
  uint32_t decisionMarker_ = kKeep;
  bool backlogFree_ = true;  // fewer than 501 serialization jobs were queued
  uint64_t throughput_[kRing] = {};
  uint64_t averages_[kRing] = {};
  uint64_t lastSampleTime_ = 0;  // 0: none yet
  std::string divergence_;
  bool valid_ = false;
  uint64_t lastBytes_ = 0;
  uint64_t throughputSum_ = 0;
  uint64_t average_ = 0;
  uint64_t averageSum_ = 0;
  uint64_t averageSquares_ = 0;
  uint64_t variance_ = 0;
  uint64_t previousAverage_ = 0;
  int stabilityCount_ = 0;
  uint32_t lastProbe_ = kProbeExcite;
};
