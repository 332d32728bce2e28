#pragma once

#include <cstdint>
#include <string>

// How a workflow error code is shown: the text identifier of the error
// screen (a key of the page's localized dictionaries) and the code text.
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
};
