/*
 * Tests ChildProcess by running /bin/sh scripts and small tools. The tests check exit statuses,
 * the merged output stream, argument passing without a shell, start failures and the signal state
 * children begin with. The StartAs tests need root and a nobody account, one of them daemon too,
 * and otherwise fall to SKIP_OUTSIDE_CI. IdentityOf builds a UserIdentity from the user database,
 * and RunAs mirrors Run for StartAs, reading the output to its end before waiting.
 */
#include "foundation/utils/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "foundation/utils/UserIdentity.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

using testing_support::LocalUser;

// Test children are small shell scripts; the code under test never uses a shell.
const char kShell[] = "/bin/sh";

// The account `name` as a child started for it runs: its groups from the
// user database, and a home of its own. False when there is no such account.
bool IdentityOf(const char* name, UserIdentity& user) {
  LocalUser account;
  if (!testing_support::FindLocalUser(name, account)) return false;
  user.name = account.name;
  user.uid = account.uid;
  user.gid = account.gid;
  // There is room for 64 groups; getgrouplist sets count to the real number, and it fails when
  // more are needed, which makes the identity unavailable.
  int count = 64;
  user.groups.assign(static_cast<size_t>(count), 0);
  if (getgrouplist(name, account.gid, user.groups.data(), &count) < 0) return false;
  user.groups.resize(static_cast<size_t>(count));
  // The home is set here as /Users/<name>, and the StartAs tests expect the child's HOME to be
  // exactly this value.
  user.home = "/Users/" + user.name;
  return true;
}

// The gids in `groups` as `id -G` prints them.
std::string GroupList(const std::vector<gid_t>& groups) {
  std::string text;
  for (gid_t gid : groups) text += (text.empty() ? "" : " ") + std::to_string(gid);
  return text;
}

// StartAs, then the output read and the end waited for, as Run does.
bool RunAs(const UserIdentity& user, const std::string& script, int& status, std::string& output) {
  pid_t pid = 0;
  int fd = -1;
  if (!ChildProcess::StartAs(user, kShell, {"-c", script}, ChildProcess::Output::kCapture, pid,
                             &fd))
    return false;
  ChildProcess::ReadToEnd(fd, output);
  return ChildProcess::Wait(pid, status);
}

TEST(ChildProcessTest, ReportsTheExitStatus) {
  struct Case {
    const char* name;
    std::string script;
    int expected;
  };
  // A death by signal reports 128 plus the signal number: kill -TERM $$ gives 128 + SIGTERM, which
  // is 143 on Linux, and kill -KILL gives 137.
  const Case cases[] = {
      {"success", "exit 0", 0},
      {"failure", "exit 3", 3},
      {"largest", "exit 255", 255},
      {"terminated by a signal", "kill -TERM $$", 128 + SIGTERM},
      {"killed", "kill -KILL $$", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    ASSERT_TRUE(ChildProcess::Run(kShell, {"-c", c.script}, status));
    EXPECT_EQ(status, c.expected);
  }
}

TEST(ChildProcessTest, CapturesStandardOutputAndErrorTogether) {
  int status = -1;
  std::string output;
  ASSERT_TRUE(
      ChildProcess::Run(kShell, {"-c", "echo out; echo err >&2; echo again"}, status, &output));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "out\nerr\nagain\n");
}

TEST(ChildProcessTest, PassesArgumentsUnchangedWithoutAShell) {
  // printf reuses its format "%s|" for each remaining argument, so five arguments give five pieces
  // ending in "|", the last of them empty. With no shell, $HOME, quotes and backticks come through
  // as literal text.
  const std::vector<std::string> arguments = {"%s|", "a b", "$HOME", "\"q\" 'p'", "`x`;y", ""};
  int status = -1;
  std::string output;
  ASSERT_TRUE(ChildProcess::Run("/usr/bin/printf", arguments, status, &output));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "a b|$HOME|\"q\" 'p'|`x`;y||");
}

TEST(ChildProcessTest, ReadsOutputLargerThanAPipeWithoutBlocking) {
  // One MiB is more than a pipe holds, so head blocks until the reader drains it; Run must read to
  // the end before it waits, or both sides stall.
  const size_t size = 1 << 20;
  int status = -1;
  std::string output;
  ASSERT_TRUE(ChildProcess::Run("/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"}, status,
                                &output));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.size(), size);
}

TEST(ChildProcessTest, DiscardSendsBothStreamsToDevNull) {
  pid_t pid = 0;
  // The script's own descriptors 1 and 2 must both be the same file as /dev/null before it writes
  // one MiB. Nothing reads that output, so exit status 0 also shows the writes did not block.
  ASSERT_TRUE(ChildProcess::Start(
      kShell,
      {"-c",
       "test /proc/$$/fd/1 -ef /dev/null && test /proc/$$/fd/2 -ef /dev/null && "
       "head -c 1048576 /dev/zero"},
      ChildProcess::Output::kDiscard, pid));
  int status = -1;
  ASSERT_TRUE(ChildProcess::Wait(pid, status));
  EXPECT_EQ(status, 0);
}

TEST(ChildProcessTest, AMissingOrUnrunnableProgramDoesNotStart) {
  struct Case {
    const char* name;
    std::string path;
    int expectedErrno;
  };
  // /tmp exists but is a directory, which exec refuses with EACCES.
  const Case cases[] = {
      {"missing", "/nonexistent/quorvane-no-such-program", ENOENT},
      {"a folder", "/tmp", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = 0;
    int fd = -1;
    errno = 0;
    EXPECT_FALSE(ChildProcess::Start(c.path, {}, ChildProcess::Output::kCapture, pid, &fd));
    EXPECT_EQ(errno, c.expectedErrno);
    // A failed start leaves fd at -1, and Run leaves the status at -7: outputs are written only on
    // success.
    EXPECT_EQ(fd, -1);
    int status = -7;
    EXPECT_FALSE(ChildProcess::Run(c.path, {}, status));
    EXPECT_EQ(status, -7);
  }
  pid_t pid = 0;
  // An empty path, and capture with no place for the descriptor, are both refused before anything
  // starts.
  EXPECT_FALSE(ChildProcess::Start("", {}, ChildProcess::Output::kInherit, pid));
  EXPECT_FALSE(ChildProcess::Start(kShell, {}, ChildProcess::Output::kCapture, pid, nullptr));
}

TEST(ChildProcessTest, ChildStartsWithNoBlockedOrIgnoredSignals) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& script, int& status, std::string& output)> run;
  };
  std::vector<Case> cases = {
      {"as we are", [](const std::string& script, int& status, std::string& output) {
         return ChildProcess::Run(kShell, {"-c", script}, status, &output);
       }}};
  UserIdentity nobody;
  // The second row is added only when running as root with a nobody account; otherwise the test
  // runs one row and skips at its end.
  if (geteuid() == 0 && IdentityOf("nobody", nobody))
    cases.push_back(
        {"as another user", [&nobody](const std::string& script, int& status, std::string& output) {
           return RunAs(nobody, script, status, output);
         }});
  sigset_t blocked;
  sigset_t previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  // The parent blocks SIGTERM and ignores SIGPIPE. Each child must start without either, or the
  // kill would not end it and the SigIgn check would fail.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  struct sigaction ignore {};
  struct sigaction previousPipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int terminated = -1;
    std::string ignored;
    EXPECT_TRUE(c.run("kill -TERM $$; exit 1", terminated, ignored));
    EXPECT_EQ(terminated, 128 + SIGTERM);
    int pipeStatus = -1;
    // SigIgn is a hexadecimal mask; SIGPIPE (13) is its 0x1000 bit.
    EXPECT_TRUE(
        c.run("mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
              "test $(( 0x$mask & 0x1000 )) -eq 0",
              pipeStatus, ignored));
    EXPECT_EQ(pipeStatus, 0) << ignored;
  }

  // The parent's mask and SIGPIPE action are restored before any skip, so later tests see the
  // original state.
  sigaction(SIGPIPE, &previousPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  if (cases.size() == 1) SKIP_OUTSIDE_CI() << "the row \"as another user\" needs root and nobody";
}

// A root process keeps nothing of root in a child started for another user:
// no id, no group, no capability, no descriptor past the standard streams.
TEST(ChildProcessTest, ChildStartedAsAUserHoldsOnlyThatUsersRights) {
  UserIdentity nobody;
  if (geteuid() != 0 || !IdentityOf("nobody", nobody)) SKIP_OUTSIDE_CI() << "needs root and nobody";
  // This descriptor is opened without O_CLOEXEC, so only StartAs marking descriptors past 2 can
  // keep it from the child.
  const int leaked = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  // The script prints, in order: the uid and gid; the supplementary groups; HOME, USER and
  // LOGNAME; the Uid, Gid, CapEff and CapPrm lines of /proc/self/status, with tabs turned into
  // spaces; and whether the leaked descriptor is open.
  const std::string script =
      "echo \"$(id -u) $(id -g)\"; id -G; echo \"$HOME $USER $LOGNAME\"; "
      "sed -n 's/^\\(Uid\\|Gid\\|CapEff\\|CapPrm\\):[[:space:]]*//p' /proc/self/status | "
      "tr '\\t' ' '; "
      "if test -e /proc/self/fd/" +
      std::to_string(leaked) + "; then echo leaked; else echo closed; fi";
  int status = -1;
  std::string output;
  const bool ran = RunAs(nobody, script, status, output);
  close(leaked);
  ASSERT_TRUE(ran);
  EXPECT_EQ(status, 0);
  const std::string uid = std::to_string(nobody.uid);
  const std::string gid = std::to_string(nobody.gid);
  // The Uid and Gid lines hold four ids each (real, effective, saved and filesystem), and all must
  // be the user's; both capability sets must be all zero.
  EXPECT_EQ(output, uid + " " + gid + "\n" + GroupList(nobody.groups) + "\n" + nobody.home +
                        " nobody nobody\n" + uid + " " + uid + " " + uid + " " + uid + "\n" + gid +
                        " " + gid + " " + gid + " " + gid + "\n" +
                        "0000000000000000\n0000000000000000\nclosed\n");
  // This process keeps its own ids.
  EXPECT_EQ(geteuid(), 0u);
  EXPECT_EQ(getuid(), 0u);
}

// The program is run with the user's rights: what the user cannot run does
// not start, and nothing of it ran.
TEST(ChildProcessTest, ChildStartedAsAUserRunsOnlyWhatTheUserMay) {
  UserIdentity nobody;
  if (geteuid() != 0 || !IdentityOf("nobody", nobody)) SKIP_OUTSIDE_CI() << "needs root and nobody";
  testing_support::TempRoot root;  // a folder only root enters
  // The tool touches a marker beside itself, so any run of it leaves tool.ran behind.
  testing_support::WriteFile(root.Under("tool"), "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
  struct Case {
    const char* name;
    std::string path;
    int expectedErrno;
  };
  const Case cases[] = {
      {"missing", "/nonexistent/quorvane-no-such-program", ENOENT},
      {"only root reaches it", root.Under("tool"), EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = 0;
    int fd = -1;
    errno = 0;
    EXPECT_FALSE(
        ChildProcess::StartAs(nobody, c.path, {}, ChildProcess::Output::kCapture, pid, &fd));
    EXPECT_EQ(errno, c.expectedErrno);
    EXPECT_EQ(fd, -1);
  }
  // The marker is checked after both refusals, to show that neither start ran any of the program.
  EXPECT_EQ(testing_support::FileMode(root.Under("tool.ran")), 0u) << "nothing of it ran";
  // Root itself may run it: the refusal was the user's.
  int status = -1;
  ASSERT_TRUE(ChildProcess::Run(root.Under("tool"), {}, status));
  EXPECT_EQ(status, 0);
}

// Without root only the user we are can be started as: a child started for
// another is refused rather than run with the wrong name.
TEST(ChildProcessTest, WithoutRootOnlyOurOwnUserCanBeStartedAs) {
  UserIdentity nobody, daemon;
  if (geteuid() != 0 || !IdentityOf("nobody", nobody) || !IdentityOf("daemon", daemon))
    SKIP_OUTSIDE_CI() << "needs root, nobody and daemon";
  // As root, any user can be started as; inside the lambda, run for the nobody account, only
  // nobody may be.
  EXPECT_TRUE(ChildProcess::CanStartAs(nobody));
  EXPECT_TRUE(ChildProcess::CanStartAs(daemon));
  LocalUser account;
  ASSERT_TRUE(testing_support::FindLocalUser("nobody", account));
  const int result = testing_support::RunAs(account, [&] {
    // Return codes 1 to 4 each name the first check that failed, so the single result tells which
    // part broke; 0 means all passed.
    if (!ChildProcess::CanStartAs(nobody) || ChildProcess::CanStartAs(daemon)) return 1;
    pid_t pid = 0;
    errno = 0;
    if (ChildProcess::StartAs(daemon, kShell, {"-c", "exit 0"}, ChildProcess::Output::kDiscard,
                              pid) ||
        errno != EPERM)
      return 2;
    int status = -1;
    std::string output;
    if (!RunAs(nobody, "echo \"$(id -u) $HOME\"", status, output) || status != 0) return 3;
    return output == std::to_string(nobody.uid) + " " + nobody.home + "\n" ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
}

TEST(ChildProcessTest, WaitFailsForAProcessThatIsNotOurChild) {
  int status = -7;
  // The parent process is not our child, so the wait fails and the status stays -7.
  EXPECT_FALSE(ChildProcess::Wait(getppid(), status));
  EXPECT_EQ(status, -7);
}

}  // namespace
}  // namespace KIVOUtils
