#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "app/workflow/WorkflowBlockExchange.h"
#include "app/workflow/WorkflowStateBlock.h"

class WorkflowNeighbours;

// The workflow's fields of this process that the other process shares: the
// state block and the progress block, sent to the other process when a
// compared field changed and overwritten by what it sends, with the few
// fields the page and the install threads set beside them.
//
// Threads: any. One lock guards every field and the exchange; it is never
// held while a neighbour is called.
class WorkflowSharedState {
 public:
  // `neighbours` outlives this object.
  explicit WorkflowSharedState(WorkflowNeighbours& neighbours);
  WorkflowSharedState(const WorkflowSharedState&) = delete;
  WorkflowSharedState& operator=(const WorkflowSharedState&) = delete;

  // Runs `function` on the state block under the lock, for writes of several
  // fields that must not interleave with another thread's.
  template <typename Function>
  auto withBlock(Function function) {
    std::lock_guard<std::mutex> lock(mutex_);
    return function(block_);
  }

  // State block fields, each read or written whole.
  uint32_t getState();
  void setState(uint32_t state);
  uint32_t getCurrentScreen();
  // Stores the screen and stamps the last-activity time; sends nothing. The
  // screen this process last showed, shown again while it is still the
  // current one, keeps the time it was first shown.
  void setCurrentScreen(uint32_t screen);
  uint32_t getCurrentUIAction();
  // Logged at level 10; sends nothing.
  void setCurrentUIAction(int action);
  // The line every change of the pending UI action logs.
  static void LogUIAction(uint32_t action);
  uint32_t getSubState();
  void setSubState(uint32_t subState);
  uint32_t getErrorCode();
  bool getErrorRetry();
  std::string getErrorText();
  void clearErrorText();
  std::string getDetailText();
  // The detail text, at most 100 bytes.
  void setDetailText(const std::string& text);
  void setQuitConfirmed(bool confirmed);
  bool getQuitConfirmed();
  void setCloseButtonOverride(bool override);
  float getOqvProgress();
  // Raises the desktop-app progress; the view hears only of a rise over what
  // it was last told.
  void setOqvProgress(float progress);

  // The progress block's overall progress, as the view computed it.
  void setProgress(uint32_t minutesLeftMin, uint32_t minutesLeftMax, int32_t overallProgress);
  int32_t getOverallProgress();
  WorkflowProgressBlock getProgressBlock();

  // Set once the core library's workflow has started: the run's end then
  // finalises it.
  void setCoreWorkflowStarted(bool started);
  bool getCoreWorkflowStarted();
  void setInstallLocation(const std::string& location);
  std::string getInstallLocation();

  // Exchange of the blocks with the other process (gateway packets 6 and 8).
  void syncStateToOtherProcess();
  void syncProgressToOtherProcess();
  bool applyStateFromOtherProcess(const std::string& text);
  bool applyProgressFromOtherProcess(const std::string& text);

 private:
  WorkflowNeighbours& neighbours_;
  std::mutex mutex_;
  // Guarded by mutex_.
  WorkflowStateBlock block_;
  WorkflowProgressBlock progress_;
  WorkflowBlockExchange exchange_;
  std::string installLocation_;
  bool coreWorkflowStarted_ = false;
  // The current screen is the one this process last showed (and stamped):
  // no other screen came in between, set here or by the other process.
  bool screenStampedHere_ = false;
  float oqvProgressSentToView_ = 0;
};
