#include "ui/ViewMediatorSilent.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "ui/ParentPageMessages.h"
#include "ui/ViewMediatorNeighbours.h"

ViewMediatorSilent::ViewMediatorSilent(ViewMediatorNeighbours& neighbours)
    : ViewMediatorBase(neighbours) {}

ViewMediatorSilent::~ViewMediatorSilent() = default;

void ViewMediatorSilent::sendMessageToView(const std::string& name, const std::string& data) {
  neighbours().relayToOtherProcess(name, data, false);
}

// Without a page of its own, this process gets page messages only from the
// other process: in the elevated child, from whoever holds the parent's end
// of the channel. Those that belong to the parent would have root act on
// what that process chose.
void ViewMediatorSilent::receiveMessageFromView(const std::string& name, const std::string& data) {
  if (ParentPageMessages::BelongToParent(name)) {
    LogComponent(kivo::ERROR, "ViewMediatorSilent", "",
                 "Refusing page message %s: it belongs to the process that shows the page.",
                 name.c_str());
    return;
  }
  processMessageFromView(name, data);
}
