// The suite's setup tool: installs one product of a local package copy from
// its driver description. "Setup --install=1 --driverXML=<path>"; the exit
// code says how it went (peers/setup-tool/ProductSetup.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "peers/setup-tool/ProductSetup.h"

int main(int argc, char** argv) {
  // Root makes nothing that group or others may write, whatever umask it was
  // started with.
  if (geteuid() == 0) umask(022);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string message;
  const int code = setup_tool::ProductSetup::Run(arguments, message);
  if (code != setup_tool::kInstalled) std::fprintf(stderr, "Setup: %s\n", message.c_str());
  return code;
}
