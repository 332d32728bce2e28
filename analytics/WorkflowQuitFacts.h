#pragma once

#include <cstdint>
#include <string>

// The workflow at the moment the user confirmed quitting, as both wrappers'
// quit events report it; the workflow fills it from a copy of its state and
// progress blocks.
struct WorkflowQuitFacts {
  uint32_t screen = 0;       // the current screen's index (13: the main screen)
  std::string screenName;    // from the workflow's screen-name table; "" when absent
  std::string stateName;     // the state word's name; "" when absent
  std::string errorText;     // the state block's error-code text
  std::string subErrorText;  // its sub-error text
  uint32_t minutesLeftMin = 0;
  uint32_t minutesLeftMax = 0;
  int32_t progress = 0;                // the overall progress last shown
  long long screenSecondsElapsed = 0;  // since the current screen was entered
  // The sign-in view started a delegated (social) sign-in.
  bool socialSignInStarted = false;
};
