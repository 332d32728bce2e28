#include <cstdio>
#include <string>
#include <vector>

#include "foundation/utils/FolderCopy.h"
#include "tools/macos-tools/MacOSTools.h"

namespace {

constexpr int kUsageError = 64;

int Usage(const char* problem) {
  std::fprintf(stderr, "ditto: %s\nusage: ditto [--noqtn] source destination\n", problem);
  return kUsageError;
}

}  // namespace

// "ditto [--noqtn] source destination": copies source (a folder tree, a file
// or a link) to destination, making its missing parents and merging into an
// existing folder. Modes, times and links are kept; links are not followed.
// There is no quarantine flag here, so --noqtn has nothing to strip.
int RunDitto(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && !argument.empty() && argument[0] == '-') {
      if (argument != "--noqtn") return Usage(("unknown option " + argument).c_str());
    } else {
      operands.push_back(argument);
    }
  }
  if (operands.size() != 2) return Usage("expected one source and one destination");
  if (operands[0].empty() || operands[1].empty()) return Usage("empty path");
  std::string error;
  if (!KIVOUtils::FolderCopy::CopyTree(operands[0], operands[1], error)) {
    std::fprintf(stderr, "ditto: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
