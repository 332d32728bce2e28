#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "download/BaseJob.h"

namespace testing_support {

// What was done to a ScriptedJob; outlives the job.
struct JobTally {
  std::atomic<int> executions{0};
  std::atomic<int> resets{0};
  std::atomic<bool> forced{false};
  std::atomic<bool> gone{false};  // deleted
  std::atomic<uint32_t> lastThread{99};
};

// A job that answers `execute` from a script: each call takes the next
// result (the last one repeats) and, with it, the state to end in. It can
// also keep running until stopped, or until forced.
class ScriptedJob : public BaseJob {
 public:
  struct Step {
    uint32_t result;
    uint32_t endState;
  };
  enum class Run { kAtOnce, kUntilStopped, kUntilForced };

  ScriptedJob(uint32_t id, std::vector<Step> script, JobTally* tally = nullptr,
              Run run = Run::kAtOnce)
      : BaseJob(id),
        script_(std::move(script)),
        tally_(tally != nullptr ? tally : &own_),
        run_(run) {}
  ~ScriptedJob() override { tally_->gone = true; }

  uint32_t execute(uint32_t threadIndex) override {
    tally_->lastThread = threadIndex;
    const Step step = script_[std::min<size_t>(tally_->executions, script_.size() - 1)];
    ++tally_->executions;
    if (!beginRun()) return kCancelled;
    while (run_ != Run::kAtOnce &&
           !(run_ == Run::kUntilForced ? tally_->forced.load() : state() != kRunning))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    setState(step.endState);
    return step.result;
  }
  bool forceTerminate() override {
    tally_->forced = true;
    return true;
  }
  bool reset() override {
    ++tally_->resets;
    return true;
  }

 private:
  const std::vector<Step> script_;
  JobTally own_;
  JobTally* const tally_;
  const Run run_;
};

}  // namespace testing_support
