#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/RootPath.h"

namespace testing_support {

struct ToolRun {
  int status = -1;     // the exit status; -1 when the tool did not run
  std::string output;  // standard output and error together
};

// Runs the macOS tool at `tool` ("/usr/bin/hdiutil", ...) as mapped below the
// root: the stand-in once TempRoot::InstallMacOSTools() has linked it. A tool
// that cannot be started fails the calling test. Needs foundation_utils.
inline ToolRun RunTool(const std::string& tool, const std::vector<std::string>& arguments) {
  ToolRun run;
  if (!KIVOUtils::ChildProcess::Run(KIVOUtils::RootPath::Map(tool), arguments, run.status,
                                    &run.output)) {
    run.status = -1;
    ADD_FAILURE() << "Failed to run " << tool;
  }
  return run;
}

}  // namespace testing_support
