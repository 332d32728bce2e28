#include "ui/ViewMediatorSilent.h"

#include "ui/ViewMediatorNeighbours.h"

ViewMediatorSilent::ViewMediatorSilent(ViewMediatorNeighbours& neighbours)
    : ViewMediatorBase(neighbours) {}

ViewMediatorSilent::~ViewMediatorSilent() = default;

void ViewMediatorSilent::sendMessageToView(const std::string& name, const std::string& data) {
  neighbours().relayToOtherProcess(name, data, false);
}

void ViewMediatorSilent::receiveMessageFromView(const std::string& name, const std::string& data) {
  processMessageFromView(name, data);
}
