#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// One progress bar for two installations that run one after the other: the
// desktop app, then the product. The desktop app takes a share of the bar
// (0.3 until told otherwise); a range of minutes left is estimated from the
// time spent so far without the time alerts were open, and never rises.
//
// Threads: any; one lock guards the state (updates come from the gateway's
// worker and the product-install thread, alerts from the main thread).
class CombinedProgress {
 public:
  struct Report {
    float bar = 0;  // 0 to 100
    int32_t minutesLeftMin = 0;
    int32_t minutesLeftMax = 0;
  };

  // `productProgress` and `desktopAppProgress`: -1 when not given, else a
  // share in percent (clamped to 0..100). `now`: seconds since the epoch.
  // `isHubApp`: the product is the desktop app itself or the setup utility.
  Report update(int32_t productProgress, int32_t desktopAppProgress, int64_t now, bool isHubApp);
  // The desktop app's share from "updateOQVInstallWeightage": `weightage` in
  // percent when not empty (at most 100), else from the two sizes in bytes;
  // `asyncInstall`: the product may install beside the desktop app.
  // Answers the new share.
  float setShare(const std::string& weightage, uint64_t desktopAppSize, uint64_t productSize,
                 bool asyncInstall);
  float share() const;

  // An alert, quit confirmation or proxy prompt opened at `now`; its time
  // does not count as elapsed. Each alert starts its own time: a start left
  // by an alert whose answer was never seen is not carried over.
  void alertOpened(int64_t now);
  // Closes the open alert, if any, counting its time once. True when one was open.
  bool alertClosed(int64_t now);

 private:
  mutable std::mutex mutex_;
  float share_ = 0.3f;             // guarded by mutex_
  bool noIntermediateYet_ = true;  // guarded by mutex_; desktop app not yet seen in 6..99
  int64_t startTime_ = 0;          // guarded by mutex_; 0 until the first update
  int64_t alertStart_ = 0;         // guarded by mutex_; 0 while no alert is open
  int64_t alertSeconds_ = 0;       // guarded by mutex_
  int32_t lastMin_ = 10000;        // guarded by mutex_
  int32_t lastMax_ = 10002;        // guarded by mutex_
};
