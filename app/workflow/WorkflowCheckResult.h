#pragma once

#include <string>

// What a workflow check answers: passed, or the error the workflow's failure
// report shows, whether it offers retry, and the state block's detail text.
struct WorkflowCheckResult {
  int errorCode = 0;       // 0: passed
  bool retry = false;      // the failure report's retry flag
  std::string detailText;  // empty: leave the detail text as it is

  bool passed() const { return errorCode == 0; }
};
