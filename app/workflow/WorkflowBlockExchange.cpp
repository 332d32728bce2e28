/*
 * Decides which of the two shared blocks must cross to the other process by comparing each live
 * block with its last sent or received copy. The send methods update that copy before returning
 * the text. The receive methods decode into the copy first, so `live` is assigned only after a
 * successful decode.
 */
#include "app/workflow/WorkflowBlockExchange.h"

std::optional<std::string> WorkflowBlockExchange::stateToSend(const WorkflowStateBlock& live) {
  if (!live.comparedFieldsDiffer(lastSentState_)) return std::nullopt;
  lastSentState_ = live;
  return live.encode();
}

std::optional<std::string> WorkflowBlockExchange::progressToSend(
    const WorkflowProgressBlock& live) {
  if (!live.differs(lastSentProgress_)) return std::nullopt;
  lastSentProgress_ = live;
  return live.encode();
}

bool WorkflowBlockExchange::receiveState(const std::string& text, WorkflowStateBlock& live) {
  if (!WorkflowStateBlock::Decode(text, lastSentState_)) return false;
  live = lastSentState_;
  return true;
}

bool WorkflowBlockExchange::receiveProgress(const std::string& text, WorkflowProgressBlock& live) {
  if (!WorkflowProgressBlock::Decode(text, lastSentProgress_)) return false;
  live = lastSentProgress_;
  return true;
}
