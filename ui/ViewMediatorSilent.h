#pragma once

#include <string>

#include "ui/ViewMediatorBase.h"

// The view mediator of a run without a window: the silent run and the
// elevated child. It shows nothing: every program-to-page message goes to
// the other process's mediator through the message gateway, and the page
// messages the parent relays are handled by the common handler, as in the
// windowed process; those that belong to the parent are refused (logged).
class ViewMediatorSilent : public ViewMediatorBase {
 public:
  // `neighbours` outlives the mediator.
  explicit ViewMediatorSilent(ViewMediatorNeighbours& neighbours);
  ~ViewMediatorSilent() override;

  // Relayed with the "from view" mark cleared, also when no other process is
  // connected.
  void sendMessageToView(const std::string& name, const std::string& data) override;
  // Refuses (and logs) the messages ParentPageMessages::BelongToParent names.
  void receiveMessageFromView(const std::string& name, const std::string& data) override;
};
