/*
 * Turns readings of a download's received-byte counter into a moving throughput average and the
 * variance of that average, and turns each decide call into one thread more, one fewer, or the
 * same count. sampleAt keeps two rings of eight, one for per-second rates and one for the averages
 * they produced, with running sums so each sample costs constant work. decide reads the latest
 * average, the average stored by the last decision, that variance and the serialization queue
 * length, and steps a small state machine through damping, exciting, stable and alternating
 * probes. report sends the figures left by the last decide to intercept 11.
 */
#include "download/AdaptiveThreadController.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "download/DownloadGlobalData.h"
#include "download/GDELogger.h"
#include "download/IDleIntercept.h"
#include "foundation/logging/KivoLogger.h"

namespace {

// This many queued serialization jobs mean the disk writer is far behind:
// fewer threads, whatever the throughput says.
constexpr int32_t kBacklog = 501;
// Two decisions in a row with the same throughput start a probe.
constexpr int kStableDecisions = 2;

// Zero-fills all 24 bytes and copies at most 23, so the name is always terminated; a longer name
// is cut short.
void CopyName(char (&to)[24], const std::string& name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), std::min(name.size(), sizeof to - 1));
}

}  // namespace

// Decisions are printed through this too: kKeep has the value of kNop, so it prints "NOP"; kFewer
// prints "DAMP" and kMore prints "EXCITE".
const char* AdaptiveThreadController::stateName(uint32_t state) {
  switch (state) {
    case kDamp:
      return "DAMP";
    case kExcite:
      return "EXCITE";
    case kProbeExcite:
      return "PROBE_EXCITE";
    case kProbeDamp:
      return "PROBE_DAMP";
    default:
      return "NOP";
  }
}

void AdaptiveThreadController::sample() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Epoch second 0 means "no sample yet": the clock's seconds start at 1.
  sampleAt(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
           1);
}

void AdaptiveThreadController::sampleAt(uint64_t now) {
  // The slot moved into holds the entry from eight samples ago; its values are subtracted from the
  // running sums below before being overwritten, so each sum covers only the last sampleCount_
  // entries.
  ringIndex_ = (ringIndex_ + 1) % kRing;
  sampleCount_ = std::min(sampleCount_ + 1, kRing);
  const uint64_t bytes = data_.bytesReceived();
  uint64_t rate = 0;
  if (lastSampleTime_ == 0) {
    lastSampleTime_ = now;
    lastBytes_ = bytes;
  } else if (now != lastSampleTime_) {
    // Thousand bytes per second: 300,000 bytes over 2 seconds gives 150. A call in the same second
    // leaves the baseline untouched, so its bytes count in the next rate.
    rate = (bytes - lastBytes_) / (now - lastSampleTime_) / 1000;
    lastSampleTime_ = now;
    lastBytes_ = bytes;
  }
  const auto count = static_cast<uint64_t>(sampleCount_);
  throughputSum_ = throughputSum_ - throughput_[ringIndex_] + rate;
  throughput_[ringIndex_] = rate;
  average_ = throughputSum_ / count;
  const uint64_t old = averages_[ringIndex_];
  averageSum_ = averageSum_ - old + average_;
  // Mean of squares less square of mean, in integer arithmetic over the averages ring; eight equal
  // averages give exactly 0.
  averageSquares_ = averageSquares_ - old * old + average_ * average_;
  averages_[ringIndex_] = average_;
  const uint64_t mean = averageSum_ / count;
  variance_ = averageSquares_ / count - mean * mean;
}

uint32_t AdaptiveThreadController::decide(bool& valid) {
  kivo::Logger& log = GDELogger::get();
  valid = valid_ = false;
  decisionMarker_ = kKeep;
  // The backlog check comes before the stability test, so a full writer queue always ends in a
  // valid kFewer; previousAverage_ and previousState_ are left as they were.
  const int32_t queued = data_.jobs().countJobs(JobPoolContainer::kSerialization);
  backlogFree_ = queued < kBacklog;
  if (!backlogFree_) {
    state_ = kDamp;
    valid = valid_ = true;
    return kFewer;
  }
  const uint64_t count = static_cast<uint64_t>(std::max(sampleCount_, 1));
  const auto margin = static_cast<uint64_t>(static_cast<double>(averageSum_ / count) * 0.1);
  // Stable only when the variance is at most the square of a tenth of the mean average: a mean of
  // 100 allows a variance up to 100. Otherwise the answer is an invalid kKeep, with state and
  // previous average unchanged.
  if (variance_ > margin * margin) return kKeep;
  valid = valid_ = true;
  const bool probing = state_ == kProbeExcite || state_ == kProbeDamp;
  // Tighter while probing: with a previous average of 100, an average of 94 counts as a fall
  // during a probe but as equal otherwise.
  const auto tolerance =
      static_cast<uint64_t>(static_cast<double>(previousAverage_) * (probing ? 0.05 : 0.1));
  const uint64_t a = average_, p = previousAverage_;
  uint32_t decision = kKeep;
  // A rise keeps the direction already taken: a rise while damping keeps damping, any other rise
  // adds a thread.
  if (p + tolerance < a) {
    divergence_ = "Positive Divergence";
    stabilityCount_ = 0;
    decision = state_ == kProbeDamp || state_ == kDamp ? kFewer : kMore;
    state_ = decision == kFewer ? kDamp : kExcite;
  } else if (a + tolerance >= p) {
    divergence_ = "Equal Divergence";
    // Only consecutive equal decisions taken in kNop count; any other state or divergence resets
    // the count.
    if (state_ == kNop) {
      ++stabilityCount_;
      log.trace("the stability count is %d", stabilityCount_);
    } else {
      stabilityCount_ = 0;
    }
    switch (state_) {
      case kDamp:
      case kProbeDamp:
        state_ = kDamp;
        decision = kFewer;
        break;
      case kExcite:
        state_ = kNop;
        decision = kKeep;
        break;
      // Equal throughput after a trial of one more thread: the extra thread bought nothing, so it
      // is taken back.
      case kProbeExcite:
        state_ = kNop;
        decision = kFewer;
        break;
      default:
        // Probes alternate, and the first is a damping one because lastProbe_ starts at
        // kProbeExcite.
        if (stabilityCount_ < kStableDecisions) break;
        stabilityCount_ = 0;
        if (lastProbe_ != kProbeExcite) {
          state_ = lastProbe_ = kProbeExcite;
          log.trace("probe exciting the system - %d", stabilityCount_);
          decision = kMore;
        } else {
          state_ = lastProbe_ = kProbeDamp;
          log.trace("probe damping the system - %d", stabilityCount_);
          decision = kFewer;
        }
        break;
    }
  } else {
    divergence_ = "negative Divergence";
    stabilityCount_ = 0;
    // A fall while damping turns to adding; a fall after a probe undoes the probe; any other fall
    // starts damping.
    switch (state_) {
      case kDamp:
        state_ = kExcite;
        decision = kMore;
        break;
      case kProbeExcite:
        state_ = kNop;
        decision = kFewer;
        break;
      case kProbeDamp:
        state_ = kNop;
        decision = kMore;
        break;
      default:
        state_ = kDamp;
        decision = kFewer;
        break;
    }
  }
  // Only valid, non-backlog decisions move the reference average the next decision is judged
  // against.
  previousAverage_ = average_;
  previousState_ = state_;
  return decision;
}

void AdaptiveThreadController::report() {
  DleThreadControllerRecord record{};
  record.currentAverage = average_;
  record.previousAverage = previousAverage_;
  record.variance = variance_;
  CopyName(record.previousState, stateName(previousState_));
  CopyName(record.decisionMarker, stateName(decisionMarker_));
  // Records "DAMP" when the last decide found 501 or more serialization jobs queued.
  CopyName(record.backlog, backlogFree_ ? "NOP" : "DAMP");
  record.valid = valid_ ? 1 : 0;
  CopyName(record.divergence, divergence_);
  data_.callIntercept(IDleIntercept::THREAD_CONTROLLER, &record, sizeof record);
}
