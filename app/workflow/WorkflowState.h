#pragma once

#include <cstdint>
#include <map>
#include <string>

// The workflow's state word: (ordinal << 8) | flags. Flag 1: a parent state,
// skipped in the elevated child. Flag 2: an administrator state, skipped
// unless the process runs as administrator. Flag 4: a waiting state, whose
// step only runs the pending UI action. Ordinal 6 is not used.
enum WorkflowState : uint32_t {
  STATE_NONE = 0x0,
  ACQUIRE_LOCKS = 0x101,
  CHECK_GENERAL_SYSTEM_REQUIREMENTS = 0x201,
  CHECK_FOR_PROXY = 0x301,
  CHECK_FOR_NETWORK = 0x401,
  CHECK_PRODUCT_SYSTEM_REQUIREMENTS = 0x501,
  SHOW_WELCOME_SCREEN = 0x701,
  SHOWING_WELCOME_SCREEN = 0x805,
  START_SIGNIN_WORKFLOW = 0x901,
  SHOWING_SIGNIN_SCREEN = 0xA05,
  SHOWING_TYPE3_SIGNIN_SCREEN = 0xB05,
  SIGNIN_COMPLETE = 0xC01,
  SHOW_SURVEY_SCREEN = 0xD01,
  SHOWING_SURVEY_SCREEN = 0xE05,
  SURVEY_SCREEN_SHOWN = 0xF01,
  SHOW_PII_SCREEN = 0x1001,
  SHOWING_PII_SCREEN = 0x1105,
  PII_SCREEN_SHOWN = 0x1201,
  SHOW_MAIN_SCREEN = 0x1301,
  DOWNLOAD_OQV_APPLICATION_XML = 0x1402,
  DOWNLOAD_AND_LOAD_KPM = 0x1502,
  INSTALL_OQV = 0x1602,
  INSTALLING_OQV = 0x1706,
  POST_OQV_INSTALL_ADMIN = 0x1802,
  POST_OQV_INSTALL_PARENT = 0x1901,
  INSTALL_PRODUCT = 0x1A01,
  INSTALLING_PRODUCT = 0x1B05,
  LAUNCH_PRODUCT_AND_OQV = 0x1C01,
  LAUNCH_ALREADY_INSTALLED_PRODUCT = 0x1D01,
  FATAL_ERROR_STATE = 0x1E00,
  TERMINATE_REZ = 0x1F00,
};

constexpr uint32_t kParentStateFlag = 0x1;
constexpr uint32_t kAdministratorStateFlag = 0x2;
constexpr uint32_t kWaitingStateFlag = 0x4;

// Flag 1: performed by the parent or a non-child process; the elevated child skips it.
constexpr bool IsParentState(uint32_t state) { return (state & kParentStateFlag) != 0; }
// Flag 2: performed only by a process running as administrator.
constexpr bool IsAdministratorState(uint32_t state) {
  return (state & kAdministratorStateFlag) != 0;
}
// Flag 4: the step only runs the pending UI action; something else moves the state on.
constexpr bool IsWaitingState(uint32_t state) { return (state & kWaitingStateFlag) != 0; }
// The run's end: its step terminates the run, and no later move leaves it.
constexpr bool IsEndingState(uint32_t state) {
  return state == FATAL_ERROR_STATE || state == TERMINATE_REZ;
}

// The index of the screen the page shows, kept in the state block.
enum WorkflowScreen : uint32_t {
  NO_SCREEN = 0,
  SPINNER_BEFORE_WELCOME_SCREEN = 1,
  WELCOME_SCREEN = 2,
  SPINNER_BETWEEN_WELCOME_RIVO = 3,
  RIVO_SCREEN = 4,
  SPINNER_BEFORE_RIVO_TYPE3 = 5,
  SPINNER_AFTER_RIVO_TYPE3 = 6,
  SPINNER_AFTER_RIVO_SCREEN = 7,
  SPINNER_BEFORE_WEBSSO_POLLING_SCREEN = 8,
  SPINNER_AFTER_WEBSSO_POLLING_SCREEN = 9,
  SURVEY_SCREEN = 10,
  SPINNER_AFTER_SURVEY_SCREEN = 11,
  PII_SCREEN = 12,
  MAIN_SCREEN = 13,
  LAUNCH_SCREEN = 14,
};

// The pending action code of the state block. 2 and codes above 8 are
// consumed with no effect.
enum WorkflowUIAction : uint32_t {
  UI_ACTION_NONE = 0,
  UI_ACTION_PROXY_CREDENTIALS = 1,
  UI_ACTION_RETRY = 3,
  UI_ACTION_CLOSE_REQUESTED = 4,
  UI_ACTION_QUIT_CONFIRMED = 5,
  UI_ACTION_QUIT_DECLINED = 6,
  UI_ACTION_LOCATION_RETRY = 7,
  // An error, alert or question is on screen: the step is blocked until the
  // user answers.
  UI_ACTION_BLOCKED = 8,
};

// Every named state's value and name ("ACQUIRE_LOCKS", ...), for the step's log line.
std::map<int, std::string> WorkflowStateNames();
// Every screen's index and name ("NO_SCREEN", ...).
std::map<int, std::string> WorkflowScreenNames();
