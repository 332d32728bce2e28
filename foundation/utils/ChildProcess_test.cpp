#include "foundation/utils/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

namespace KIVOUtils {
namespace {

// Test children are small shell scripts; the code under test never uses a shell.
const char kShell[] = "/bin/sh";

TEST(ChildProcessTest, ReportsTheExitStatus) {
  struct Case {
    const char* name;
    std::string script;
    int expected;
  };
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
  const std::vector<std::string> arguments = {"%s|", "a b", "$HOME", "\"q\" 'p'", "`x`;y", ""};
  int status = -1;
  std::string output;
  ASSERT_TRUE(ChildProcess::Run("/usr/bin/printf", arguments, status, &output));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "a b|$HOME|\"q\" 'p'|`x`;y||");
}

TEST(ChildProcessTest, ReadsOutputLargerThanAPipeWithoutBlocking) {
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
    EXPECT_EQ(fd, -1);
    int status = -7;
    EXPECT_FALSE(ChildProcess::Run(c.path, {}, status));
    EXPECT_EQ(status, -7);
  }
  pid_t pid = 0;
  EXPECT_FALSE(ChildProcess::Start("", {}, ChildProcess::Output::kInherit, pid));
  EXPECT_FALSE(ChildProcess::Start(kShell, {}, ChildProcess::Output::kCapture, pid, nullptr));
}

TEST(ChildProcessTest, ChildStartsWithNoBlockedOrIgnoredSignals) {
  sigset_t blocked;
  sigset_t previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  struct sigaction ignore {};
  struct sigaction previousPipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

  int terminated = -1;
  const bool ran = ChildProcess::Run(kShell, {"-c", "kill -TERM $$; exit 1"}, terminated);
  int pipeStatus = -1;
  std::string ignored;
  // SigIgn is a hexadecimal mask; SIGPIPE (13) is its 0x1000 bit.
  const bool inspected =
      ChildProcess::Run(kShell,
                        {"-c",
                         "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
                         "test $(( 0x$mask & 0x1000 )) -eq 0"},
                        pipeStatus, &ignored);

  sigaction(SIGPIPE, &previousPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(terminated, 128 + SIGTERM);
  ASSERT_TRUE(inspected);
  EXPECT_EQ(pipeStatus, 0) << ignored;
}

TEST(ChildProcessTest, WaitFailsForAProcessThatIsNotOurChild) {
  int status = -7;
  EXPECT_FALSE(ChildProcess::Wait(getppid(), status));
  EXPECT_EQ(status, -7);
}

}  // namespace
}  // namespace KIVOUtils
