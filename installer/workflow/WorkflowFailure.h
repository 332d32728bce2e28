#pragma once

#include <cstdint>
#include <string>

struct WorkflowCheckResult;
class WorkflowNeighbours;
class WorkflowSharedState;

// The workflow's failure report: records the error in the shared state
// block and shows it on the page (the view's error alert, with the code and
// a retry button when the failure can be retried), or in a silent run prints
// the failure line and ends the workflow. Also how an error code is shown:
// the text identifier of the error screen (a key of the page's localized
// dictionaries) and the code text.
//
// Threads: any (the workflow, install and download threads, the main
// thread). It takes no lock of its own; each write to the block is whole.
class WorkflowFailure {
 public:
  // Shared by the signature and validation failures (4, 72, 73, 203, 214).
  static constexpr char kValidationFailure[] = "OQVInstallValidationFailed";
  // Any code without an identifier of its own.
  static constexpr char kGeneric[] = "InitErrorGeneric";

  // The text identifier for `code`. 212 answers "OQVInstallDownloadResumableErr";
  // with retry the workflow asks for proxy credentials instead.
  static std::string ErrorTypeFor(uint32_t code);
  // "P" and the code in decimal; empty for 21, whose screen shows no code.
  static std::string CodeTextFor(uint32_t code);
  // 0 is no error code: it is reported as the generic error 1.
  static uint32_t Reportable(uint32_t code) { return code == 0 ? 1 : code; }
  // The silent run's line on standard output, with its newline; the code is
  // shown as the signed number the library and the workflow pass around.
  static std::string SilentFailureLine(uint32_t code);
  // The silent run's process exit status for `code`: 0 only for 0. An exit
  // status keeps only the low byte of what the process returns, so 256 would
  // read as success: a code keeps its low byte when that is not 0 (1 to 255
  // exit as themselves, and a shell sees of a larger code what it would have
  // seen anyway), else exits 1, the generic failure.
  static int ExitStatusFor(uint32_t code);

  // `neighbours` and `shared` outlive this object.
  WorkflowFailure(WorkflowNeighbours& neighbours, WorkflowSharedState& shared);
  WorkflowFailure(const WorkflowFailure&) = delete;
  WorkflowFailure& operator=(const WorkflowFailure&) = delete;

  // Records the code, shows the error (or in a silent run prints the failure
  // line and moves to TERMINATE_REZ). Code 0 is reported as the generic
  // error 1. 212 with retry asks for proxy credentials instead.
  void onInstallFailed(uint32_t errorCode, bool retry);
  // The view's error alert; blocks the step until the page answers. A no-op
  // in a silent run.
  void showError(const std::string& errorType, int buttonKind, const std::string& errorCode,
                 const std::string& errorParam, const std::string& errorTitle,
                 const std::string& moreInfoLink, bool appendParamsAtEnd);
  void showCompatibilityError(const std::string& failureData, int retryFlag);
  // The detail text, at most 100 bytes.
  void setErrorText(const std::string& text);
  // onInstallFailed, then the detail text.
  void failWithDetail(uint32_t errorCode, bool retry, const std::string& detail);
  // True when `result` passed; else reports it (with its detail text, when
  // it has one) and answers false.
  bool reportCheck(const WorkflowCheckResult& result);

 private:
  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
};
