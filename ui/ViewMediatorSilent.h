#pragma once

#include <string>

#include "ui/ViewMediatorBase.h"

// The view mediator of a run without a window: the silent run and the
// elevated child. It shows nothing and hands nothing on: messages either way
// are logged and dropped.
class ViewMediatorSilent : public ViewMediatorBase {
 public:
  ViewMediatorSilent();
  ~ViewMediatorSilent() override;

  void sendMessageToView(const std::string& name, const std::string& data) override;
  void receiveMessageFromView(const std::string& name, const std::string& data) override;
};
