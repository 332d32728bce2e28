// The suite's desktop service stand-in ("Oravo Zadudov Service.app/Contents/
// MacOS/Oravo Zadudov Service"), which the desktop app's package carries
// into the desktop-common folder. It records each start as one line of
// "<root>/tmp/desktop-service-launches.log" (launch_record) and checks it:
// the installer starts it with exactly "--rezWorkflowID=<id>" and
// "--rezInstallerWorkflowID=<id>", each once and not empty, as the console
// user. Any other start is recorded with "refused" and its reason.
// Exit status: 0 started, 2 bad arguments, 3 not the console user, 1 the
// line could not be written.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "peers/desktop-app/LaunchRecord.h"

namespace {

constexpr char kLog[] = "desktop-service-launches.log";
constexpr int kBadArguments = 2;
constexpr int kNotConsoleUser = 3;

// Why the arguments are not the installer's; "" when they are.
std::string ArgumentsProblem(const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> options = {{"--rezWorkflowID=", ""},
                                                {"--rezInstallerWorkflowID=", ""}};
  for (const std::string& argument : arguments) {
    const size_t equals = argument.find('=');
    const auto option =
        equals == std::string::npos ? options.end() : options.find(argument.substr(0, equals + 1));
    if (option == options.end()) return "unknown option " + argument;
    if (!option->second.empty()) return "repeated option " + argument;
    option->second = argument.substr(equals + 1);
    if (option->second.empty()) return "empty option " + argument;
  }
  for (const auto& option : options)
    if (option.second.empty()) return "missing option " + option.first;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string problem = ArgumentsProblem(arguments);
  int status = problem.empty() ? 0 : kBadArguments;
  std::string user;
  uid_t uid = 0;
  gid_t gid = 0;
  // The service belongs to the session of whoever sits at the console.
  if (problem.empty() && (!KIVOUtils::ConsoleUser::Get(user, uid, gid) || geteuid() != uid)) {
    problem = "not the console user";
    status = kNotConsoleUser;
  }
  if (!launch_record::Append(kLog, arguments, problem)) return 1;
  return status;
}
