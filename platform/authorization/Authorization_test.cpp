/*
 * Exercises Authorization from a process that runs as root, against programs that report how they
 * were started. Create is checked with and without facts that force the prompt's answer;
 * ExecuteWithPrivileges and RunWithPrivileges are checked for arguments, environment, process ids,
 * exit codes, and refusal of an ungranted record or a missing program. The pkexec path is driven
 * by a process running as user nobody, while a second process running as root answers the prompt
 * of the pkexec installed below the root. The last tests cover a root folder without pkexec and
 * WasGrantedElevation's dependence on PKEXEC_UID.
 */
#include "platform/authorization/Authorization.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/authorization/testing/PkexecStandIn.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "testing/WaitUntil.h"

namespace {

using platform::Authorization;
using platform::AuthorizationRef;
using platform::OSStatus;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

// The tests run as root: the paths through pkexec cannot be taken here.
TEST(Authorization, RootIsGrantedUnlessTheFactsForceThePromptsAnswer) {
  // Create skips the check for pkexec only when the effective user is root, so every case below
  // expects a grant unless the facts force an answer.
  ASSERT_EQ(geteuid(), 0u);
  struct Case {
    const char* name;
    std::optional<std::string> facts;
    OSStatus status;
    bool granted;
  };
  // Only "cancel" gives kCanceled, and a forced "deny" gives kDenied; "maybe" is expected to count
  // as no forced answer, so Create grants just as it does without facts.
  const Case cases[] = {
      {"no facts", std::nullopt, Authorization::kSuccess, true},
      {"cancelled prompt", R"({"authorizationPrompt": "cancel"})", Authorization::kCanceled, false},
      {"denied prompt", R"({"authorizationPrompt": "deny"})", Authorization::kDenied, false},
      {"unknown answer", R"({"authorizationPrompt": "maybe"})", Authorization::kSuccess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    if (c.facts) testing_support::WriteFacts(root, *c.facts);
    AuthorizationRef authorization;
    // Starting from the opposite of the expected value shows that Create sets `granted` itself,
    // whether it succeeds or fails.
    authorization.granted = !c.granted;
    EXPECT_EQ(Authorization::Create(authorization), c.status);
    EXPECT_EQ(authorization.granted, c.granted);
  }
}

TEST(Authorization, ExecuteStartsTheProgramMarkedAsGrantedElevation) {
  TempRoot root;
  AuthorizationRef authorization;
  ASSERT_EQ(Authorization::Create(authorization), Authorization::kSuccess);
  // As root the launch goes straight to ProcessSpawn::Start with EnvironmentWith, which drops this
  // entry and appends our real user id; the record's pkexecUid checks that replacement.
  ScopedEnv earlier("PKEXEC_UID", "4242");  // replaced, not passed on
  pid_t started = 0;
  // Braces, an empty string and an embedded space each have to arrive as one unchanged argv entry,
  // because no shell is involved.
  ASSERT_EQ(Authorization::ExecuteWithPrivileges(authorization, QUORVANE_LAUNCH_RECORDER,
                                                 {"--pipename={A B}", "", "two words"}, &started),
            Authorization::kSuccess);
  // ExecuteWithPrivileges does not wait and leaves the child to the background reaper, so the
  // record is waited for rather than read at once.
  const auto record = testing_support::WaitForLaunchRecord(root.path());
  ASSERT_TRUE(record);
  // As root the answer stays kSuccess, so `started` is the pid that posix_spawn returned.
  EXPECT_EQ(started, record->pid);
  EXPECT_EQ(record->arguments, (std::vector<std::string>{"--pipename={A B}", "", "two words"}));
  EXPECT_EQ(record->pkexecUid, std::to_string(getuid()));
  EXPECT_TRUE(record->elevated);
  // Our pid is the parent because the program is spawned directly, not through pkexec.
  EXPECT_EQ(record->parentPid, getpid());
}

TEST(Authorization, RunWaitsForTheExitCode) {
  TempRoot root;
  AuthorizationRef authorization;
  ASSERT_EQ(Authorization::Create(authorization), Authorization::kSuccess);
  int exitStatus = -1;
  ASSERT_EQ(Authorization::RunWithPrivileges(authorization, QUORVANE_LAUNCH_RECORDER, {"--exit=7"},
                                             exitStatus),
            Authorization::kSuccess);
  // As root, RunWithPrivileges returns kSuccess without treating the exit code as pkexec's answer,
  // so 7 is passed through unchanged.
  EXPECT_EQ(exitStatus, 7);
  // Finished before the answer: the record is there at once.
  EXPECT_TRUE(testing_support::ReadLaunchRecord(root.path()));
}

TEST(Authorization, NothingStartsWithoutGrantOrProgram) {
  TempRoot root;
  AuthorizationRef notGranted;
  int exitStatus = -1;
  // A default AuthorizationRef is not granted, so both calls return kInvalidRef before any launch
  // is built.
  EXPECT_EQ(Authorization::ExecuteWithPrivileges(notGranted, QUORVANE_LAUNCH_RECORDER, {}),
            Authorization::kInvalidRef);
  EXPECT_EQ(Authorization::RunWithPrivileges(notGranted, QUORVANE_LAUNCH_RECORDER, {}, exitStatus),
            Authorization::kInvalidRef);
  AuthorizationRef granted;
  ASSERT_EQ(Authorization::Create(granted), Authorization::kSuccess);
  // posix_spawn fails for a path that does not exist, so Start returns false and the result is
  // kToolExecuteFailure.
  EXPECT_EQ(Authorization::ExecuteWithPrivileges(granted, root.Under("missing"), {}),
            Authorization::kToolExecuteFailure);
  EXPECT_EQ(Authorization::RunWithPrivileges(granted, root.Under("missing"), {}, exitStatus),
            Authorization::kToolExecuteFailure);
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root.path()));
}

// A user who is not root is asked by pkexec (its stand-in below the root)
// when the first program is started. The answer comes after the start, and
// the start reports it, not the mere start of pkexec; a refusal is kept, so
// nothing later asks again. A started program's id comes back with it.
TEST(Authorization, AStartThroughPkexecAnswersWhatTheUserAnswered) {
  testing_support::LocalUser nobody;
  testing_support::LocalUser administrator;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody) ||
      !testing_support::FindLocalUser("root", administrator))
    SKIP_OUTSIDE_CI() << "needs root to become nobody";
  struct Case {
    const char* name;
    const char* answer;
    OSStatus status;
    bool ran;
  };
  const Case cases[] = {
      {"credentials given", "grant", Authorization::kSuccess, true},
      {"prompt dismissed", "dismiss", Authorization::kCanceled, false},
      {"right refused", "deny", Authorization::kDenied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // The root folder is opened to others so that nobody can reach the pkexec and files below it.
    chmod(root.path().c_str(), 0755);
    testing_support::InstallPkexecStandIn(root.path());
    const std::string ran = root.Under("tmp/ran");
    // The user answers a while after the prompt came up, from a process of
    // its own: RunAs below must fork while the test runs no other thread.
    testing_support::RunningAs user(administrator, [&] {
      // Until a prompt has been counted, the body only sleeps briefly and returns.
      if (testing_support::PromptCount(root.path()) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      // The delay makes the answer come after the prompt has appeared, while pkexec is still
      // holding the answer pipe.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      testing_support::AnswerPrompts(root.path(), c.answer);
      for (;;) pause();  // answered once; killed with the scope
    });
    ASSERT_TRUE(user.started());
    // 0: as expected; else the step that was not.
    const int result = testing_support::RunAs(nobody, [&] {
      AuthorizationRef authorization;
      if (Authorization::Create(authorization) != Authorization::kSuccess) return 1;
      // The program writes its process id whole, and runs on a while.
      const std::string program =
          "echo $$ > '" + ran + ".part' && mv '" + ran + ".part' '" + ran + "' && sleep 2";
      pid_t started = -1;
      // Both the returned status and the answer kept in the record have to equal the expected
      // status.
      if (Authorization::ExecuteWithPrivileges(authorization, "/bin/sh", {"-c", program},
                                               &started) != c.status ||
          authorization.answer != c.status)
        return 2;
      if (c.ran) {
        if (!testing_support::WaitUntil([&] { return std::filesystem::exists(ran); },
                                        std::chrono::seconds(60), "the started program's record"))
          return 3;
        // pkexec becomes the program it starts, so the shell's `$$` has to equal the pid that was
        // reported.
        return started > 0 && testing_support::ReadFile(ran) == std::to_string(started) + "\n" ? 0
                                                                                               : 4;
      }
      // On a refusal ExecuteWithPrivileges writes 0, replacing the -1 set earlier.
      if (started != 0) return 5;
      int exitStatus = -1;
      // Asked once: the refusal stands for every later start.
      return Authorization::ExecuteWithPrivileges(authorization, "/bin/true", {}) == c.status &&
                     Authorization::RunWithPrivileges(authorization, "/bin/true", {}, exitStatus) ==
                         c.status
                 ? 0
                 : 3;
    });
    EXPECT_EQ(result, 0);
    // Exactly one prompt per case shows that the later starts, after a refusal, returned the kept
    // answer without asking again.
    EXPECT_EQ(testing_support::PromptCount(root.path()), 1);
    EXPECT_EQ(std::filesystem::exists(ran), c.ran);
  }
}

TEST(Authorization, WithoutPkexecAUserCannotBeAsked) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root to become nobody";
  // With no pkexec below the root, the access check fails, so Create returns
  // kInteractionNotAllowed and leaves the record ungranted.
  TempRoot root;  // holds no pkexec
  const int result = testing_support::RunAs(nobody, [] {
    AuthorizationRef authorization;
    return Authorization::Create(authorization) == Authorization::kInteractionNotAllowed &&
                   !authorization.granted
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
}

TEST(Authorization, GrantedElevationNeedsPkexecUid) {
  // WasGrantedElevation also requires root, so only PKEXEC_UID varies between the cases.
  ASSERT_EQ(geteuid(), 0u);
  struct Case {
    const char* name;
    const char* pkexecUid;
    bool expected;
  };
  const Case cases[] = {
      {"started through elevation", "1000", true},
      {"root of its own", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The nullptr case expects false, which matches the check that PKEXEC_UID is present in the
    // environment.
    ScopedEnv uid("PKEXEC_UID", c.pkexecUid);
    EXPECT_EQ(Authorization::WasGrantedElevation(), c.expected);
  }
}

}  // namespace
