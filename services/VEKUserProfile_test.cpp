#include "services/VEKUserProfile.h"

#include <gtest/gtest.h>

namespace {

struct Environment {
  std::string identity, secret, delegated, webSecret;
};

Environment Of(const VEKUserProfile& profile) {
  return {profile.identityBaseUrl, profile.clientSecret, profile.delegatedBaseUrl,
          profile.webClientSecret};
}

bool operator==(const Environment& a, const Environment& b) {
  return a.identity == b.identity && a.secret == b.secret && a.delegated == b.delegated &&
         a.webSecret == b.webSecret;
}

TEST(VEKUserProfile, StartsInProduction) {
  VEKUserProfile profile;
  EXPECT_EQ(profile.clientSecret, "5e1d7a20-3c4b-4f6e-9a81-2b7c0d4e6f13");
  EXPECT_EQ(profile.webClientSecret, "7a9c2e41-6b3d-4c58-8e07-1f2a3b4c5d6e");
  EXPECT_EQ(profile.clientId, "IolqebumRiloyfmpy_u0_6");
  EXPECT_EQ(profile.webClientId, "PabxjbyqJbhjqpuojOja_d0_6");
  EXPECT_EQ(profile.webScope.rfind("allow_ac_dt_exchange,openid,", 0), 0u);
  EXPECT_EQ(profile.networkCheckResult, -1);
  EXPECT_FALSE(profile.identityBaseUrl.empty());
}

TEST(VEKUserProfile, EnvironmentNamesSelectTheirRows) {
  VEKUserProfile production, stage, dev1;
  const Environment prod = Of(production);
  stage.initEnvironment("STG");
  dev1.initEnvironment("DEV1");
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    Environment expected;
  };
  const Case cases[] = {
      {"PRODUCTION is PROD", "DEV1", "PRODUCTION", prod},
      {"STAGE is STG", "PROD", "STAGE", Of(stage)},
      {"other case matches nothing", "DEV1", "prod", Of(dev1)},
      {"unknown name matches nothing", "STG", "QA3", Of(stage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUserProfile profile;
    profile.initEnvironment(c.from);
    profile.initEnvironment(c.to);
    EXPECT_TRUE(Of(profile) == c.expected);
    EXPECT_EQ(profile.clientId, "IolqebumRiloyfmpy_u0_6");
  }
}

TEST(VEKUserProfile, DevelopmentEnvironmentsUseTheStageDelegatedLogin) {
  VEKUserProfile stage, dev2;
  stage.initEnvironment("STG");
  dev2.initEnvironment("DEV2");
  EXPECT_EQ(dev2.delegatedBaseUrl, stage.delegatedBaseUrl);
  EXPECT_EQ(dev2.webClientSecret, stage.webClientSecret);
  EXPECT_NE(dev2.identityBaseUrl, stage.identityBaseUrl);
  EXPECT_EQ(dev2.clientSecret, "4b7e2a9c-1f6d-4d38-8c5a-9e0b2d4f6a17");
}

}  // namespace
