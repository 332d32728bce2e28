#pragma once

#include <atomic>
#include <string>

#include "messaging/AppsPanelUserAction.h"

// The host's side of the Apps panel applet ("AppsPanel_BL" 1.0): loads and
// unloads it, and takes the messages it sends. For now it knows only what
// the core library host's start sequence needs of it: whether the panel has
// shown its header bar (panelReady).
//
// Threads: loadAppsPanel, startInstallation and unloadAppsPanel on the
// product-install and workflow threads, one at a time; handleMessage and
// handleUserAction on any thread.
class AppsPanelInterface {
 public:
  // 0 loaded, 1 failed (logged).
  int loadAppsPanel();
  // 0 unloaded or never loaded, 1 failed (logged).
  int unloadAppsPanel();
  // Always 0.
  int startInstallation();
  // A message from the applet; 0.
  int handleMessage(const std::string& messageName, const std::string& payload);
  // The user's retry or cancel; 0 once relayed to a loaded panel, else 1.
  int handleUserAction(const AppsPanelUserAction& action, const std::string& context);

  bool panelReady() const { return panelReady_.load(); }
  // Real progress of the product install has come (from the further-product
  // manager): the start sequence's own progress crawl ends.
  void setRealProgressStarted() { panelReady_ = true; }

 private:
  std::atomic<bool> panelLoaded_{false};
  std::atomic<bool> panelReady_{false};
  std::string panelInstanceID_;
};
