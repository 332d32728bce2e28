#include "messaging/InstallHelperInterface.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"

int InstallHelperInterface::SendReinitCommand(const std::string& pipeName) {
  LogComponent(kivo::WARN, "InstallHelperInterface", "",
               "No install helper channel to reinit on %s in this build.", pipeName.c_str());
  return 0;
}
