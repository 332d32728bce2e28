/*
 * Computes the combined bar and the range of minutes left, under one mutex. update maps whichever
 * installation reported onto the bar by the share, then estimates the remaining time from the
 * elapsed seconds less the time alerts were open. setShare replaces the share, and alertOpened and
 * alertClosed add up the seconds that are left out.
 */
#include "ui/CombinedProgress.h"

#include <algorithm>

#include "foundation/utils/StringUtils.h"

namespace {

constexpr float kShareWithoutIntermediate = 0.05f;
constexpr float kMaxShareFromSizes = 0.5f;
constexpr int64_t kThresholdHubApp = 30;
constexpr int64_t kThresholdOther = 60;
constexpr float kUnknownSecondsLeft = 6000000.0f;

// Any negative value becomes -1, meaning not given; 400 becomes 100.
int32_t Clamped(int32_t percent) { return percent < 0 ? -1 : std::min(percent, 100); }

}  // namespace

CombinedProgress::Report CombinedProgress::update(int32_t productProgress,
                                                  int32_t desktopAppProgress, int64_t now,
                                                  bool isHubApp) {
  productProgress = Clamped(productProgress);
  desktopAppProgress = Clamped(desktopAppProgress);
  std::lock_guard<std::mutex> lock(mutex_);
  // The first update fixes the start time, whatever progress it carries.
  if (startTime_ == 0) startTime_ = now;
  if (desktopAppProgress >= 6 && desktopAppProgress <= 99) noIntermediateYet_ = false;
  Report report;
  if (productProgress == -1) {
    // A desktop app that jumps to 100 without any value in 6..99 keeps only 5 % of the bar from
    // then on, and the product takes the rest.
    if (desktopAppProgress == 100 && noIntermediateYet_) share_ = kShareWithoutIntermediate;
    report.bar = static_cast<float>(std::max(desktopAppProgress, 0)) * share_;
  } else {
    // With share 0.05 and product progress 50: 5 + 0.95 × 50 = 52.5.
    report.bar = share_ * 100.0f + (1.0f - share_) * static_cast<float>(productProgress);
  }
  report.bar = std::min(std::max(report.bar, 0.0f), 100.0f);
  const int64_t elapsed = now - startTime_ - alertSeconds_;
  const int64_t threshold = isHubApp ? kThresholdHubApp : kThresholdOther;
  // No estimate is made before the threshold, or until the bar reaches a fifth of the share in
  // percent (share 0.3 needs a bar of 6).
  if (elapsed > threshold && report.bar >= static_cast<float>(static_cast<int32_t>(share_ * 20))) {
    float seconds = report.bar > 0
                        ? (100.0f - report.bar) * static_cast<float>(elapsed) / report.bar
                        : kUnknownSecondsLeft;
    seconds += 60.0f;
    // A bar of 6 after 101 s: 94 × 101 / 6 + 60 ≈ 1642 s, and 1642 × 1.1 / 120 ≈ 15.05. So n = 15,
    // which gives 30 to 32 minutes.
    const auto n = static_cast<int32_t>(seconds * 1.1f / 60.0f * 0.5f);
    // Each bound only falls; the large starting values let the first estimate through.
    lastMin_ = std::min(2 * n, lastMin_);
    lastMax_ = std::min(2 * n + 2, lastMax_);
    report.minutesLeftMin = lastMin_;
    report.minutesLeftMax = lastMax_;
  }
  return report;
}

float CombinedProgress::setShare(const std::string& weightage, uint64_t desktopAppSize,
                                 uint64_t productSize, bool asyncInstall) {
  float share = 0;
  if (!weightage.empty()) {
    const int value = StringUtils::NativeStringToInt(weightage);
    // A weightage above 100 would push the bar past its end.
    share = static_cast<float>(std::min(std::max(value, 0), 100)) / 100.0f;
  } else if (desktopAppSize == 0 || productSize == 0) {
    share = asyncInstall ? 0.5f : 1.0f;
  } else {
    // Sizes of 100 and 300 bytes give 0.25; sizes of 300 and 100 would give 0.75, which is capped
    // at 0.5.
    share = std::min(
        static_cast<float>(desktopAppSize) / static_cast<float>(desktopAppSize + productSize),
        kMaxShareFromSizes);
  }
  // The share is computed outside the lock; only the store is guarded.
  std::lock_guard<std::mutex> lock(mutex_);
  share_ = share;
  return share;
}

float CombinedProgress::share() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return share_;
}

void CombinedProgress::alertOpened(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  alertStart_ = now;
}

bool CombinedProgress::alertClosed(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (alertStart_ == 0) return false;
  // A close timed earlier than its open adds nothing. Clearing the start makes a second close
  // return false.
  alertSeconds_ += std::max<int64_t>(now - alertStart_, 0);
  alertStart_ = 0;
  return true;
}
