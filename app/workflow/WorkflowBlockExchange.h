#pragma once

#include <optional>
#include <string>

#include "app/workflow/WorkflowStateBlock.h"

// The sending side's memory of the two shared blocks: the copies last sent to
// or received from the other process, and the decision whether a live block
// must travel. A received block becomes the last-sent copy, so it is never
// echoed; a process sends again only after its own write changes a compared
// field. No lock inside: the owner serializes every call together with its
// reads and writes of the live blocks.
class WorkflowBlockExchange {
 public:
  // Packet ids on the message gateway.
  static constexpr int kStatePacketId = 6;
  static constexpr int kProgressPacketId = 8;

  // The packet text for `live` when a compared field differs from the
  // last-sent copy, which then becomes `live` (whether or not the caller's
  // send succeeds); empty when nothing must be sent.
  std::optional<std::string> stateToSend(const WorkflowStateBlock& live);
  std::optional<std::string> progressToSend(const WorkflowProgressBlock& live);

  // Decodes a block from the other process into both `live` and the
  // last-sent copy. A text that is not Base64 or of the wrong decoded length
  // is ignored: false, logged, nothing changed.
  [[nodiscard]] bool receiveState(const std::string& text, WorkflowStateBlock& live);
  [[nodiscard]] bool receiveProgress(const std::string& text, WorkflowProgressBlock& live);

  const WorkflowStateBlock& lastSentState() const { return lastSentState_; }
  const WorkflowProgressBlock& lastSentProgress() const { return lastSentProgress_; }

 private:
  WorkflowStateBlock lastSentState_;
  WorkflowProgressBlock lastSentProgress_;
};
