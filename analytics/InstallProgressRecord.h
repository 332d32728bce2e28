#pragma once

#include <cstdint>
#include <string>

// What the ZIR download events report of the install library's progress
// record: the callback copies these fields from the library's own record.
struct InstallProgressRecord {
  float completedPercent = 0;   // of the download
  float bytesPerSecond = 0;     // the download rate
  int32_t buttonClickTime = 0;  // of the install or upgrade button
  std::string errorSubcodeDetail;
};
