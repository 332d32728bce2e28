#include "platform/authorization/Authorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/utils/testing/ScopedEnv.h"
#include "foundation/utils/testing/TempRoot.h"
#include "foundation/utils/testing/TestFiles.h"
#include "platform/authorization/testing/LaunchRecord.h"

namespace {

using platform::Authorization;
using platform::AuthorizationRef;
using platform::OSStatus;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

// The tests run as root: the paths through pkexec cannot be taken here.
TEST(Authorization, RootIsGrantedUnlessTheFactsForceThePromptsAnswer) {
  ASSERT_EQ(geteuid(), 0u);
  struct Case {
    const char* name;
    std::optional<std::string> facts;
    OSStatus status;
    bool granted;
  };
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
    authorization.granted = !c.granted;
    EXPECT_EQ(Authorization::Create(authorization), c.status);
    EXPECT_EQ(authorization.granted, c.granted);
  }
}

TEST(Authorization, ExecuteStartsTheProgramMarkedAsGrantedElevation) {
  TempRoot root;
  AuthorizationRef authorization;
  ASSERT_EQ(Authorization::Create(authorization), Authorization::kSuccess);
  ScopedEnv earlier("PKEXEC_UID", "4242");  // replaced, not passed on
  ASSERT_EQ(Authorization::ExecuteWithPrivileges(authorization, QUORVANE_LAUNCH_RECORDER,
                                                 {"--pipename={A B}", "", "two words"}),
            Authorization::kSuccess);
  const auto record = testing_support::WaitForLaunchRecord(root.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, (std::vector<std::string>{"--pipename={A B}", "", "two words"}));
  EXPECT_EQ(record->pkexecUid, std::to_string(getuid()));
  EXPECT_TRUE(record->elevated);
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
  EXPECT_EQ(exitStatus, 7);
  // Finished before the answer: the record is there at once.
  EXPECT_TRUE(testing_support::ReadLaunchRecord(root.path()));
}

TEST(Authorization, NothingStartsWithoutGrantOrProgram) {
  TempRoot root;
  AuthorizationRef notGranted;
  int exitStatus = -1;
  EXPECT_EQ(Authorization::ExecuteWithPrivileges(notGranted, QUORVANE_LAUNCH_RECORDER, {}),
            Authorization::kInvalidRef);
  EXPECT_EQ(Authorization::RunWithPrivileges(notGranted, QUORVANE_LAUNCH_RECORDER, {}, exitStatus),
            Authorization::kInvalidRef);
  AuthorizationRef granted;
  ASSERT_EQ(Authorization::Create(granted), Authorization::kSuccess);
  EXPECT_EQ(Authorization::ExecuteWithPrivileges(granted, root.Under("missing"), {}),
            Authorization::kToolExecuteFailure);
  EXPECT_EQ(Authorization::RunWithPrivileges(granted, root.Under("missing"), {}, exitStatus),
            Authorization::kToolExecuteFailure);
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root.path()));
}

TEST(Authorization, GrantedElevationNeedsPkexecUid) {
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
    ScopedEnv uid("PKEXEC_UID", c.pkexecUid);
    EXPECT_EQ(Authorization::WasGrantedElevation(), c.expected);
  }
}

}  // namespace
