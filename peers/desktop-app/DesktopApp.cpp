// The desktop app stand-in ("Quorvane.app/Contents/MacOS/Quorvane"). It does
// nothing but record how it was started, so that tests can check the launch:
// each start appends one line to "<root>/tmp/desktop-app-launches.log"
// (launch_record). Exit status 0, or 1 when the line cannot be written.
#include <string>
#include <vector>

#include "peers/desktop-app/LaunchRecord.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return launch_record::Append("desktop-app-launches.log", arguments) ? 0 : 1;
}
