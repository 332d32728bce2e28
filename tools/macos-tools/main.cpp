// Dispatches on the name it was started by (a link named "hdiutil", ...), or
// on its first argument when started by its own name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/macos-tools/MacOSTools.h"

namespace {

struct Tool {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

constexpr Tool kTools[] = {
    {"hdiutil", RunHdiutil},
    {"codesign", RunCodesign},
    {"open", RunOpen},
    {"ditto", RunDitto},
    {"system_profiler", RunSystemProfiler},
    {"launchctl", RunLaunchctl},
};

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
  // The installer runs these tools as root: root makes nothing that group or
  // others may write, whatever umask it was started with.
  if (geteuid() == 0) umask(022);
  if (argc < 1) return 64;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string name = BaseName(argv[0]);
  if (name == "macos-tools") {
    if (arguments.empty()) {
      std::fprintf(stderr, "usage: macos-tools <tool> [arguments...]\n");
      return 64;
    }
    name = arguments.front();
    arguments.erase(arguments.begin());
  }
  for (const Tool& tool : kTools)
    if (name == tool.name) return tool.run(arguments);
  std::fprintf(stderr, "macos-tools: unknown tool \"%s\"\n", name.c_str());
  return 64;
}
