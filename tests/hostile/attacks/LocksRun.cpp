// The installer's use of its locks, as a run of its own: a fresh process, as
// every run is, so that nothing an earlier test left in the test process
// (the preferences log, made on first use, lives as long as its process)
// answers in its place. It takes the deployment locks and, when they pass,
// the install lock and the OQV installation lock; writes five lines holding
// <marker> to "DIZ.log" in <log folder> and two to the preferences log; and
// holds everything until told to go on. Then, with <second> "refused", a
// second installer started meanwhile must not get past the locks.
//
//   hostile_locks_run <log folder> <marker> <expected code> <second>
//
// Standard output: one line per failure, and a line holding only "\x01" once
// the locks are held, after which it waits for a byte on standard input.
// Exit status 0 when it ran to its end (its failures are the lines).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/workflow/DeploymentLocks.h"
#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/Logger.h"
#include "foundation/logging/LoggingCore.h"

namespace {

void Report(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}

void Expect(bool holds, const std::string& what) {
  if (!holds) Report(what);
}

// Waits until the test has played its part.
void Checkpoint() {
  Report("\x01");
  char done = 0;
  while (read(STDIN_FILENO, &done, 1) == -1 && errno == EINTR) {
  }
}

// A second installer, started while this one holds its locks: refused when
// the deployment locks or, for root, the install lock answer 81.
bool SecondInstallerRefused() {
  const pid_t second = fork();
  if (second == 0) {
    DeploymentLocks other;
    const bool refused = other.acquireLocks(false, false).errorCode == 81 ||
                         other.acquireInstallLock().errorCode == 81;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  return second > 0 && waitpid(second, &status, 0) == second && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string logs = argv[1];
  const std::string marker = argv[2];
  const int expected = std::atoi(argv[3]);
  const bool secondRefused = std::string(argv[4]) == "refused";

  DeploymentLocks locks;
  const WorkflowCheckResult acquired = locks.acquireLocks(false, false);
  Expect(acquired.errorCode == expected, "deployment locks answered " +
                                             std::to_string(acquired.errorCode) + " " +
                                             acquired.detailText);
  if (acquired.passed()) {
    const WorkflowCheckResult install = locks.acquireInstallLock();
    Expect(install.passed(), "install lock answered " + std::to_string(install.errorCode));
    Expect(locks.acquireOqvInstallLock(), "installation lock not taken");
  }

  kivo::LogTargetDefault target("planted-locks");
  Expect(target.setLogFile("DIZ.log", logs.c_str()) &&
             kivo::LoggingCore::getInstance()->registerTarget(&target),
         "log not registered");
  kivo::Logger logger("planted-locks", "S", "M", "D", "C");
  for (int i = 0; i < 5; ++i) logger.info("%s %d", marker.c_str(), i);
  // Its build version and its level: two lines.
  Logger::getInstance()->setLogLevel(4, marker.c_str(), nullptr);

  Checkpoint();
  if (secondRefused) Expect(SecondInstallerRefused(), "a second installer got past the locks");
  locks.releaseLocks(false);
  kivo::LoggingCore::getInstance()->unregisterTarget(&target);
  return 0;
}
