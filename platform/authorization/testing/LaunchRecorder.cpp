// Tests only: a program started with administrator rights records how it was
// started, in "<QUORVANE_ROOT>/launch-record.txt" (written under a temporary
// name and renamed), one line each:
//   pid=<its pid>  ppid=<its parent's pid>  exe=<its /proc/self/exe>
//   pkexecUid=<PKEXEC_UID, or "-">  sudoUser=<SUDO_USER, or "-">
//   elevated=<1 when it counts as granted elevation, else 0>  arg=<argument>...
// "--exit=<n>" among the arguments makes it exit with n (after recording).
// Exits 2 without QUORVANE_ROOT or when the record cannot be written.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/authorization/Authorization.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("QUORVANE_ROOT");
  if (root == nullptr || *root == '\0') return 2;
  const char* pkexecUid = std::getenv("PKEXEC_UID");
  std::string record = "pid=" + std::to_string(getpid()) + "\n";
  record += "ppid=" + std::to_string(getppid()) + "\n";
  char exe[PATH_MAX];
  const ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe);
  if (exeLength < 0) return 2;
  record += "exe=" + std::string(exe, static_cast<size_t>(exeLength)) + "\n";
  record += "pkexecUid=" + std::string(pkexecUid != nullptr ? pkexecUid : "-") + "\n";
  const char* sudoUser = std::getenv("SUDO_USER");
  record += "sudoUser=" + std::string(sudoUser != nullptr ? sudoUser : "-") + "\n";
  record +=
      "elevated=" + std::string(platform::Authorization::WasGrantedElevation() ? "1" : "0") + "\n";
  int exitCode = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    record += "arg=" + argument + "\n";
    if (argument.rfind("--exit=", 0) == 0) exitCode = std::atoi(argument.c_str() + 7);
  }
  const std::string path = std::string(root) + "/launch-record.txt";
  const std::string temporary = path + "." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << record;
    if (!out.flush()) return 2;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return 2;
  return exitCode;
}
