#include "messaging/AppsPanelInterface.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "messaging/AppletMessageManager.h"

namespace {

constexpr char kComponent[] = "AppsPanelInterface";
constexpr char kPanelID[] = "AppsPanel_BL";
constexpr char kPanelVersion[] = "1.0";

}  // namespace

int AppsPanelInterface::loadAppsPanel() {
  LogComponent(kivo::TRACE, kComponent, "", "%s", "Loading Apps panel BL.");
  if (!VaskSDK::Core::LoadApplet(kPanelID, kPanelVersion, panelInstanceID_)) {
    LogComponent(kivo::ERROR, kComponent, "", "%s", "Some error occured in loading Apps Panel.");
    return 1;
  }
  panelLoaded_ = true;
  return 0;
}

int AppsPanelInterface::unloadAppsPanel() {
  if (!panelLoaded_) return 0;
  if (VaskSDK::Core::UnloadApplet(kPanelID, kPanelVersion, panelInstanceID_)) return 0;
  LogComponent(kivo::ERROR, kComponent, "", "%s", "Failed to unload the Apps panel.");
  return 1;
}

int AppsPanelInterface::startInstallation() { return 0; }

int AppsPanelInterface::handleMessage(const std::string& messageName, const std::string&) {
  if (messageName == "UpdateHeaderBar") panelReady_ = true;
  LogComponent(kivo::TRACE, kComponent, "", "Unhandled message %s from Apps Panel!",
               messageName.c_str());
  return 0;
}

int AppsPanelInterface::handleUserAction(const AppsPanelUserAction& action, const std::string&) {
  LogComponent(kivo::INFO, kComponent, "", "User action %s for the Apps panel",
               action.action != nullptr ? action.action : "");
  return panelLoaded_ ? 0 : 1;
}
