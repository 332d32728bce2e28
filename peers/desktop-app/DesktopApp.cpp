// The desktop app stand-in ("Quorvane.app/Contents/MacOS/Quorvane"). It does
// nothing but record how it was started, so that tests can check the launch:
// each start appends one line to "<root>/tmp/desktop-app-launches.log"
// (launch_record). As the desktop app does, it reads the launch
// configuration its "--inputXmlPath=" names at once: the line holds the
// file's text as "inputXml", or why it could not be read as
// "inputXmlError". Exit status 0, or 1 when the line cannot be written.
#include <string>
#include <utility>
#include <vector>

#include "foundation/utils/FileContent.h"
#include "peers/desktop-app/LaunchRecord.h"

namespace {

constexpr char kInputXmlOption[] = "--inputXmlPath=";
// Far past any launch configuration.
constexpr size_t kMostInputXmlBytes = size_t{1} << 20;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::pair<std::string, std::string>> read;
  const std::string option = kInputXmlOption;
  for (const std::string& argument : arguments) {
    if (argument.compare(0, option.size(), option) != 0) continue;
    std::string text, error;
    if (KIVOUtils::ReadFileContent(argument.substr(option.size()), kMostInputXmlBytes, text, error))
      read.emplace_back("inputXml", text);
    else
      read.emplace_back("inputXmlError", error);
  }
  return launch_record::Append("desktop-app-launches.log", arguments, "", read) ? 0 : 1;
}
