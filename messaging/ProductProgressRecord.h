#pragma once

#include <cstdint>

// One product progress report for the workflow's product-install callback:
// from the core library host's start sequence, the Apps panel's relay and
// the further-product manager. The texts are null or valid for the call.
struct ProductProgressRecord {
  float progress = 0;  // 0 to 100
  int32_t type = 0;    // 0, 1, 2 progress; 3 installed; 4 error; 5 product reported
  int32_t errorCode = 0;
  bool resumable = false;
  const char* subErrorCode = nullptr;
  const char* moreInfoLink = nullptr;
  const char* errorParamXml = nullptr;
  const char* context = nullptr;  // the product a type-5 report names
};
