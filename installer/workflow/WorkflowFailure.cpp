#include "installer/workflow/WorkflowFailure.h"

#include <map>

namespace {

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

std::string WorkflowFailure::CodeTextFor(uint32_t code) {
  return code == 21 ? "" : "P" + std::to_string(code);
}

std::string WorkflowFailure::SilentFailureLine(uint32_t code) {
  return "Installation failed with error code: " + std::to_string(static_cast<int32_t>(code)) +
         "\n";
}

int WorkflowFailure::ExitStatusFor(uint32_t code) {
  if (code == 0) return 0;
  const int lowByte = static_cast<int>(code & 0xFFu);
  return lowByte != 0 ? lowByte : 1;
}
