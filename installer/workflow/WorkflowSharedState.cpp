/*
 * Holds the workflow's state block, progress block, core-workflow flag and install location behind
 * one mutex, so several threads can read and change them. The state-block accessors pass a small
 * lambda to withBlock; the other accessors lock the mutex themselves. Each call into the
 * neighbours (the activity stamp, the view's progress, the gateway packets) is made only after the
 * lock is released. The sync methods turn a block into packet text for the other process, and the
 * apply methods merge that process's text back in, keeping an ending state already reached here.
 */
#include "installer/workflow/WorkflowSharedState.h"

#include <cstring>
#include <optional>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowNeighbours.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";

}  // namespace

WorkflowSharedState::WorkflowSharedState(WorkflowNeighbours& neighbours) : neighbours_(neighbours) {
  // Retry starts on, so getErrorRetry answers true until a received block says otherwise.
  block_.errorRetry = 1;
}

void WorkflowSharedState::LogUIAction(uint32_t action) {
  LogComponent(kivo::TRACE, kComponent, "",
               "WorkflowManager::setCurrentUIAction : Current UI action set to : %d",
               static_cast<int>(action));
}

uint32_t WorkflowSharedState::getState() {
  return withBlock([](WorkflowStateBlock& b) { return b.state; });
}

// A run ended from outside the workflow thread (the page gone, a quit) stays
// ended: the step still under way must not move it back into the workflow,
// where nothing would answer it any more.
void WorkflowSharedState::setState(uint32_t state) {
  withBlock([state](WorkflowStateBlock& b) {
    // One ending state may still replace another; only the way back to a non-ending state is
    // refused.
    if (!IsEndingState(b.state) || IsEndingState(state)) b.state = state;
  });
}

uint32_t WorkflowSharedState::getCurrentScreen() {
  return withBlock([](WorkflowStateBlock& b) { return b.screen; });
}

// The user has been on a screen since it was first shown: sending it again
// (the welcome screen after a refused elevation) does not restart its time.
void WorkflowSharedState::setCurrentScreen(uint32_t screen) {
  bool shownAlready = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is cleared when the other process changes the screen, so showing that same screen
    // here afterwards still stamps activity.
    shownAlready = screenStampedHere_ && block_.screen == screen;
    block_.screen = screen;
    screenStampedHere_ = true;
  }
  // The stamp is called outside the lock, so the neighbour may read this state without a deadlock.
  if (!shownAlready) neighbours_.stampLastActivity();
}

uint32_t WorkflowSharedState::getCurrentUIAction() {
  return withBlock([](WorkflowStateBlock& b) { return b.currentUIAction; });
}

void WorkflowSharedState::setCurrentUIAction(int action) {
  // The log line is written before the value is stored, and outside the lock.
  LogUIAction(static_cast<uint32_t>(action));
  withBlock([action](WorkflowStateBlock& b) { b.currentUIAction = static_cast<uint32_t>(action); });
}

uint32_t WorkflowSharedState::getSubState() {
  return withBlock([](WorkflowStateBlock& b) { return b.subState; });
}

void WorkflowSharedState::setSubState(uint32_t subState) {
  withBlock([subState](WorkflowStateBlock& b) { b.subState = subState; });
}

uint32_t WorkflowSharedState::getErrorCode() {
  return withBlock([](WorkflowStateBlock& b) { return b.errorCode; });
}

bool WorkflowSharedState::getErrorRetry() {
  // Any nonzero value counts as retry allowed.
  return withBlock([](WorkflowStateBlock& b) { return b.errorRetry != 0; });
}

std::string WorkflowSharedState::getErrorText() {
  return withBlock([](WorkflowStateBlock& b) { return WorkflowStateBlock::GetText(b.errorText); });
}

void WorkflowSharedState::clearErrorText() {
  withBlock([](WorkflowStateBlock& b) { WorkflowStateBlock::SetText(b.errorText, ""); });
}

std::string WorkflowSharedState::getDetailText() {
  return withBlock([](WorkflowStateBlock& b) { return WorkflowStateBlock::GetText(b.detailText); });
}

void WorkflowSharedState::setDetailText(const std::string& text) {
  withBlock([&text](WorkflowStateBlock& b) { WorkflowStateBlock::SetText(b.detailText, text); });
}

void WorkflowSharedState::setQuitConfirmed(bool confirmed) {
  withBlock([confirmed](WorkflowStateBlock& b) { b.quitConfirmed = confirmed ? 1 : 0; });
}

bool WorkflowSharedState::getQuitConfirmed() {
  return withBlock([](WorkflowStateBlock& b) { return b.quitConfirmed != 0; });
}

void WorkflowSharedState::setCloseButtonOverride(bool override) {
  withBlock([override](WorkflowStateBlock& b) { b.closeButtonOverride = override ? 1 : 0; });
}

float WorkflowSharedState::getOqvProgress() {
  return withBlock([](WorkflowStateBlock& b) { return b.oqvProgress; });
}

void WorkflowSharedState::setOqvProgress(float progress) {
  bool rise = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block_.oqvProgress = progress;
    // The block always takes the new value, but the view only hears of a rise: after 40 has been
    // sent, 35 is stored and not shown, then 45.7 is shown as 45 because the cast truncates.
    rise = progress > oqvProgressSentToView_;
    if (rise) oqvProgressSentToView_ = progress;
  }
  // The cancel button is always reported as enabled together with the progress.
  if (rise) neighbours_.updateOQVProgress(static_cast<int>(progress), true);
}

void WorkflowSharedState::setProgress(uint32_t minutesLeftMin, uint32_t minutesLeftMax,
                                      int32_t overallProgress) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.minutesLeftMin = minutesLeftMin;
  progress_.minutesLeftMax = minutesLeftMax;
  progress_.overallProgress = overallProgress;
}

int32_t WorkflowSharedState::getOverallProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_.overallProgress;
}

WorkflowProgressBlock WorkflowSharedState::getProgressBlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

void WorkflowSharedState::setCoreWorkflowStarted(bool started) {
  std::lock_guard<std::mutex> lock(mutex_);
  coreWorkflowStarted_ = started;
}

bool WorkflowSharedState::getCoreWorkflowStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return coreWorkflowStarted_;
}

void WorkflowSharedState::setInstallLocation(const std::string& location) {
  std::lock_guard<std::mutex> lock(mutex_);
  installLocation_ = location;
}

std::string WorkflowSharedState::getInstallLocation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return installLocation_;
}

void WorkflowSharedState::syncStateToOtherProcess() {
  std::optional<std::string> text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is built under the lock and sent after it is released; no packet is sent when the
    // exchange gives back no text.
    text = exchange_.stateToSend(block_);
  }
  if (text) neighbours_.sendPacket(WorkflowBlockExchange::kStatePacketId, *text);
}

void WorkflowSharedState::syncProgressToOtherProcess() {
  std::optional<std::string> text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Built under the lock for the same reason as the state packet, with the progress packet id.
    text = exchange_.progressToSend(progress_);
  }
  if (text) neighbours_.sendPacket(WorkflowBlockExchange::kProgressPacketId, *text);
}

// A block the other process sent before it heard of this run's end keeps the
// end and its error; the next sync tells the other process.
bool WorkflowSharedState::applyStateFromOtherProcess(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This copy lets the end state, its error and its detail text be restored if the received block
  // would move the run out of its end.
  const WorkflowStateBlock before = block_;
  // Unreadable text answers false.
  if (!exchange_.receiveState(text, block_)) return false;
  // A screen change from the other process means the next local setCurrentScreen for that screen
  // is treated as a first showing.
  if (block_.screen != before.screen) screenStampedHere_ = false;
  if (IsEndingState(before.state) && !IsEndingState(block_.state)) {
    block_.state = before.state;
    block_.errorCode = before.errorCode;
    block_.errorRetry = before.errorRetry;
    // The detail text is a fixed-size array inside the block, so it is copied whole, bytes and
    // terminator together.
    std::memcpy(block_.detailText, before.detailText, sizeof block_.detailText);
  }
  return true;
}

bool WorkflowSharedState::applyProgressFromOtherProcess(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchange_.receiveProgress(text, progress_);
}
