#include "ui/ViewMediatorSilent.h"

#include "app/ComponentLog.h"
#include "foundation/utils/LogLevel.h"

namespace {

void LogDropped(const char* format, const std::string& name) {
  LogComponent(kivo::WARN, "ViewMediatorSilent", "", format, name.c_str());
}

}  // namespace

ViewMediatorSilent::ViewMediatorSilent() = default;

ViewMediatorSilent::~ViewMediatorSilent() = default;

void ViewMediatorSilent::sendMessageToView(const std::string& name, const std::string& /*data*/) {
  LogDropped("No other process to show view message '%s'; dropped.", name);
}

void ViewMediatorSilent::receiveMessageFromView(const std::string& name,
                                                const std::string& /*data*/) {
  LogDropped("No handler for page message '%s' in this build; dropped.", name);
}
