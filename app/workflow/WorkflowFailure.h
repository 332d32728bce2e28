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
  // The silent run's line on standard output, with its newline.
  static std::string SilentFailureLine(uint32_t code);
};
