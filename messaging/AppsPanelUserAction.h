#pragma once

// The user's answer relayed to the Apps panel: `action` is "retry" or
// "cancel"; the other texts are null when not given.
struct AppsPanelUserAction {
  const char* action = nullptr;
  const char* proxyUser = nullptr;
  const char* proxyPassword = nullptr;
  const char* selectedPath = nullptr;
};
