#pragma once

#include <string>
#include <thread>

#include "messaging/ExternalGateway.h"

// The Apps panel applet "AppsPanel_BL" 1.0 of the core library peer, as far
// as the host's start sequence needs it: given the user's context data it
// asks the host, from a thread of its own, for the client id, the user's
// profile and the products data (each answer goes to the journal), then
// shows its header bar ("UpdateHeaderBar").
class AppsPanelApplet {
 public:
  AppsPanelApplet(VaskSDK::ExternalGateway& host, std::string instanceID);
  // Joins its thread.
  ~AppsPanelApplet();
  AppsPanelApplet(const AppsPanelApplet&) = delete;
  AppsPanelApplet& operator=(const AppsPanelApplet&) = delete;

  std::string handle(const std::string& messageName, const std::string& payload);

 private:
  std::string ask(const std::string& messageName, const std::string& payload);

  VaskSDK::ExternalGateway& host_;
  const std::string instanceID_;
  std::thread worker_;
};
