/*
 * Turns a failure code into what the run shows and stores. onInstallFailed maps 0 to 1 and writes
 * the code and retry flag into the shared block. A silent run then prints a line and moves to
 * TERMINATE_REZ; otherwise the UI is blocked and either the proxy prompt (212 with retry) or an
 * alert through showError appears. showError and showCompatibilityError set the block's code to 0,
 * set its text, show the alert and send the block once.
 */
#include "installer/workflow/WorkflowFailure.h"

#include <map>

#include "app/workflow/WorkflowCheckResult.h"
#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";

// Built once, on first use, as a function-local static. Codes missing from it, such as 5, 50 or
// 215, fall back to kGeneric.
const std::map<uint32_t, std::string>& ErrorTypes() {
  static const std::map<uint32_t, std::string> types = {
      {4, WorkflowFailure::kValidationFailure},
      {21, "InitErrorIncompatibleOSGeneric"},
      {22, "InitErrorCaseSensitiveVolume"},
      {23, "ODEZezudazIdrorDiskSpace"},
      {24, "OQVInstallAdminError"},
      {41, "OQVInstallFileAccessErrorInstall"},
      {42, "OQVInstallFileAccessErrorInstall"},
      {43, "OQVInstallFileCopyErrorInstall"},
      {44, "OQVInstallFileCreateErrorInstall"},
      {45, "OQVInstallFileAccessErrorInstall"},
      {46, "OQVInstallFileAccessErrorInstall"},
      {47, "OQVInstallFileAccessErrorInstall"},
      {48, "OQVInstallFileAccessErrorInstall"},
      {49, "OQVInstallFileAccessErrorInstall"},
      {71, "InitErrorNetworkPath"},
      {72, WorkflowFailure::kValidationFailure},
      {73, WorkflowFailure::kValidationFailure},
      {81, "InitErrorAnotherInstallerRunning"},
      {82, "OQVInstallWaitOrCloseOtherInstances"},
      {83, "OQVInstallWaitOrCloseOtherInstances"},
      {84, "OQVInstallWaitOrCloseOtherInstancesNotifier"},
      {85, "OQVInstallWaitOrCloseOtherInstancesNotifier"},
      {86, "OQVInstallWaitOrCloseOtherInstancesOQVX"},
      {87, "OQVInstallAnotherMSIRunning"},
      {88, "OQVInstallOravoDetecPluginLoaded"},
      {201, "ODEZezudazIdrorDownloadError"},
      {202, "OQVDownloadExtractionError"},
      {203, WorkflowFailure::kValidationFailure},
      {204, "OQVInstallFileAccessError"},
      {205, "OQVInstallSegmentValidationFailed"},
      {206, "OQVInstallNetworkUnavailable"},
      {207, "OQVInstallDownloadServerErr"},
      {208, "OQVInstallDownloadDiskSpaceErr"},
      {209, "OQVInstallDownloadPermisionErr"},
      {210, "ODEZezudazIdrorDownloadError"},
      {211, "ODEZezudazIdrorDownloadError"},
      {212, "OQVInstallDownloadResumableErr"},
      {213, "ODEZezudazIdrorDownloadError"},
      {214, WorkflowFailure::kValidationFailure},
  };
  return types;
}

}  // namespace

std::string WorkflowFailure::ErrorTypeFor(uint32_t code) {
  const auto found = ErrorTypes().find(code);
  return found == ErrorTypes().end() ? kGeneric : found->second;
}

// For example, 206 gives "P206". 21 gives an empty text, which the alert and the block's error
// text then carry.
std::string WorkflowFailure::CodeTextFor(uint32_t code) {
  return code == 21 ? "" : "P" + std::to_string(code);
}

std::string WorkflowFailure::SilentFailureLine(uint32_t code) {
  // The cast shows a code above INT32_MAX as negative, for example 0xFFFFFFFF as -1.
  return "Installation failed with error code: " + std::to_string(static_cast<int32_t>(code)) +
         "\n";
}

int WorkflowFailure::ExitStatusFor(uint32_t code) {
  if (code == 0) return 0;
  // Only the low byte survives as an exit status: 300 gives 44, 256 gives 0 and so exits 1, and
  // 0xFFFFFFFF gives 255.
  const int lowByte = static_cast<int>(code & 0xFFu);
  return lowByte != 0 ? lowByte : 1;
}

WorkflowFailure::WorkflowFailure(WorkflowNeighbours& neighbours, WorkflowSharedState& shared)
    : neighbours_(neighbours), shared_(shared) {}

void WorkflowFailure::onInstallFailed(uint32_t errorCode, bool retry) {
  const uint32_t code = Reportable(errorCode);
  // The code and retry flag are written before the silent check, so every path leaves them in the
  // block.
  shared_.withBlock([code, retry](WorkflowStateBlock& b) {
    b.errorCode = code;
    b.errorRetry = retry ? 1 : 0;
  });
  // A silent run neither blocks the UI nor sends the block.
  if (neighbours_.runFacts().silent) {
    neighbours_.writeStandardOutput(SilentFailureLine(code));
    shared_.setState(TERMINATE_REZ);
    return;
  }
  shared_.setCurrentUIAction(UI_ACTION_BLOCKED);
  // Here the block keeps the code 212 while the prompt is up, because showError, which clears the
  // code, is not called. The sub-state becomes 2 before the block is sent.
  if (code == 212 && retry) {
    shared_.setSubState(2);
    LogComponent(kivo::INFO, kComponent, "", "%s", "Prompting for proxy credentials");
    neighbours_.showProxyAlert();
    shared_.syncStateToOtherProcess();
    return;
  }
  // Retry maps to button kind 2; no retry maps to kind 0.
  showError(ErrorTypeFor(code), retry ? 2 : 0, CodeTextFor(code), "", "", "", false);
}

void WorkflowFailure::showError(const std::string& errorType, int buttonKind,
                                const std::string& errorCode, const std::string& errorParam,
                                const std::string& errorTitle, const std::string& moreInfoLink,
                                bool appendParamsAtEnd) {
  if (neighbours_.runFacts().silent) return;
  shared_.setCurrentUIAction(UI_ACTION_BLOCKED);
  // The code is cleared to 0. Any non-zero button kind sets the retry flag, and the code text
  // becomes the error text.
  shared_.withBlock([buttonKind, &errorCode](WorkflowStateBlock& b) {
    b.errorCode = 0;
    b.errorRetry = buttonKind != 0 ? 1 : 0;
    WorkflowStateBlock::SetText(b.errorText, errorCode);
  });
  neighbours_.showErrorAlert(errorType, buttonKind, errorCode, errorParam, errorTitle, moreInfoLink,
                             appendParamsAtEnd);
  // Sent after the alert call, so a single block carries the blocked action and the error fields.
  shared_.syncStateToOtherProcess();
}

void WorkflowFailure::showCompatibilityError(const std::string& failureData, int retryFlag) {
  shared_.setCurrentUIAction(UI_ACTION_BLOCKED);
  shared_.withBlock([retryFlag](WorkflowStateBlock& b) {
    b.errorCode = 0;
    // The flag is narrowed to a byte as it is stored.
    b.errorRetry = static_cast<uint8_t>(retryFlag);
    WorkflowStateBlock::SetText(b.errorText, "CompatibilityError");
  });
  neighbours_.showCompatibilityErrorAlert(failureData);
  shared_.syncStateToOtherProcess();
}

// Stored in the block without sending it; the shared state cuts the text to the field's 100 bytes.
void WorkflowFailure::setErrorText(const std::string& text) { shared_.setDetailText(text); }

void WorkflowFailure::failWithDetail(uint32_t errorCode, bool retry, const std::string& detail) {
  onInstallFailed(errorCode, retry);
  setErrorText(detail);
}

bool WorkflowFailure::reportCheck(const WorkflowCheckResult& result) {
  // A passing result writes nothing. A failing one reports its code and retry, and its detail only
  // when that is non-empty, so an empty detail leaves the earlier text in place.
  if (result.passed()) return true;
  onInstallFailed(static_cast<uint32_t>(result.errorCode), result.retry);
  if (!result.detailText.empty()) setErrorText(result.detailText);
  return false;
}
