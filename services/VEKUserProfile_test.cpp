/*
 * Tests VEKUserProfile by building profiles, switching them between named environments with
 * initEnvironment, and comparing the resulting fields, request addresses and bodies with exact
 * expected strings. Fixed pins the base addresses and device fields so that built URLs can be
 * compared byte for byte. Other tests feed JSON to parseUserProfile and
 * parseVEKOrganizationsAPIResponse and read back what the profile keeps, and one reads device
 * identity from a machine-info file written under a TempRoot. Each table-driven row is named
 * through SCOPED_TRACE.
 */
#include "services/VEKUserProfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/TempRoot.h"

namespace {

using testing_support::TempRoot;

// The four fields initEnvironment is expected to switch; clientId is left out because the cases
// check that it stays the same in every environment.
struct Environment {
  std::string identity, secret, delegated, webSecret;
};

// Aggregate initialisation is positional, so this order must match Environment's member order.
Environment Of(const VEKUserProfile& profile) {
  return {profile.identityBaseUrl, profile.clientSecret, profile.delegatedBaseUrl,
          profile.webClientSecret};
}

// Compared through EXPECT_TRUE, so a failing row reports only its SCOPED_TRACE name, not which of
// the four fields differs.
bool operator==(const Environment& a, const Environment& b) {
  return a.identity == b.identity && a.secret == b.secret && a.delegated == b.delegated &&
         a.webSecret == b.webSecret;
}

// A default-constructed profile already holds the production row, and its network check result is
// -1 until a check has run.
TEST(VEKUserProfile, StartsInProduction) {
  VEKUserProfile profile;
  EXPECT_EQ(profile.clientSecret, "5e1d7a20-3c4b-4f6e-9a81-2b7c0d4e6f13");
  EXPECT_EQ(profile.webClientSecret, "7a9c2e41-6b3d-4c58-8e07-1f2a3b4c5d6e");
  EXPECT_EQ(profile.clientId, "IolqebumRiloyfmpy_u0_6");
  EXPECT_EQ(profile.webClientId, "PabxjbyqJbhjqpuojOja_d0_6");
  // rfind at position 0 only checks that webScope begins with this prefix, leaving the rest of the
  // scope list free.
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
  // Each row first moves to `from`, so a name that matches nothing shows up as the profile staying
  // in `from`'s row rather than in production. For example, "prod" after DEV1 must still equal
  // dev1's values, which shows that names are matched case-sensitively, while PRODUCTION and STAGE
  // act as aliases.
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
    // clientId is expected to be identical after any switch.
    EXPECT_EQ(profile.clientId, "IolqebumRiloyfmpy_u0_6");
  }
}

// DEV2 takes stage's delegated address and web secret but keeps an identity address and client
// secret of its own.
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

namespace {

using testing_support::TempRoot;

// A record in production with a fixed device and base addresses.
VEKUserProfile& Fixed(VEKUserProfile& profile) {
  // deviceName is stored already percent-encoded, and the expected URLs embed it unchanged, so the
  // builders insert it as stored.
  profile.identityBaseUrl = "https://id.test";
  profile.delegatedBaseUrl = "https://sso.test";
  profile.deviceId = "0123456789ABCDEF0123456789ABCDEF";
  profile.deviceName = "my%20mac%2Bbook";
  return profile;
}

TEST(VEKUserProfile, NetworkCheckResultOfConnectorResult) {
  struct Case {
    const char* name;
    int connectorResult;
    VEKUserProfile::NetworkCheckResult expected;
  };
  // Rows group connector results into the answers 0, 1 and 2. Codes not listed, such as 65 and 97,
  // fall to 0 along with 0, 404 and 500.
  const Case cases[] = {
      {"success", 0, 0},         {"not found", 404, 0},     {"server error", 500, 0},
      {"time-out", 2, 0},        {"cancelled", 5, 1},       {"name resolution", 66, 1},
      {"stream", 68, 1},         {"code 178", 178, 1},      {"proxy asks", 190, 2},
      {"proxy refused", 191, 2}, {"refused socket", 65, 0}, {"tls untrusted", 97, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VEKUserProfile::NetworkCheckResultOf(c.connectorResult), c.expected);
  }
}

TEST(VEKUserProfile, NetworkCheckWithoutStartAnswersMinusOne) {
  VEKUserProfile profile;
  // With no check started, this returns the same -1 that networkCheckResult starts with.
  EXPECT_EQ(profile.getSocialProvidersResult(), -1);
}

TEST(VEKUserProfile, AddressesAndBodiesAreExact) {
  VEKUserProfile profile;
  Fixed(profile);
  // The '/' and '+' here show that the device token is percent-encoded in the body (%2F, %2B).
  profile.deviceToken = "dt/1+2";
  // The scope list keeps its commas.
  const std::string scope =
      "openid,OravoID,quorvane,quorvane_sdk,read_organizations,sao.qve_private,"
      "additional_info.account_type";
  const std::string device = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  };
  // Without a context id no ctx_id appears; with one it follows locale and its '&' becomes %26.
  // The code-exchange body uses the web client id and web secret, whereas the access-token body
  // uses the plain pair and adds locale=en_US unasked.
  const Case cases[] = {
      {"network check", profile.networkCheckUrl(),
       "https://id.test/vek/social/v1/providers?device_id=" + device +
           "&client_id=IolqebumRiloyfmpy_u0_6"},
      {"authorize page without context id", profile.getDeviceAuthorizeUrl("en_US", ""),
       "https://id.test/vek/authorize/v1/?client_id=IolqebumRiloyfmpy_u0_6"
       "&state=%7B%22ac%22%3A%22DEZezudazid%22%2C%22av%22%3A%225.0.1.381%22%7D"
       "&response_type=device&device_id=" +
           device + "&device_name=my%20mac%2Bbook&scope=" + scope +
           "&redirect_uri=https://welcome.quorvane.example/"
           "&force_marketing_permission=true&locale=en_US"},
      {"authorize page with context id",
       profile.getDeviceAuthorizeUrl("fr_FR", "a&b")
           .substr(profile.getDeviceAuthorizeUrl("fr_FR", "a&b").find("&locale=")),
       "&locale=fr_FR&ctx_id=a%26b"},
      {"code to device token", profile.deviceTokenRequestBody("c=1&x"),
       "grant_type=bearer_authorization_code_device&device_id=" + device +
           "&code=c%3D1%26x&client_id=PabxjbyqJbhjqpuojOja_d0_6"
           "&client_secret=7a9c2e41-6b3d-4c58-8e07-1f2a3b4c5d6e"},
      {"device token to profile", profile.accessTokenRequestBody(),
       "grant_type=device&device_id=" + device +
           "&device_token=dt%2F1%2B2&client_id=IolqebumRiloyfmpy_u0_6"
           "&client_secret=5e1d7a20-3c4b-4f6e-9a81-2b7c0d4e6f13&scope=" +
           scope + "&locale=en_US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(VEKUserProfile, JumpBodiesAndSeparators) {
  VEKUserProfile profile;
  Fixed(profile);
  SignedInUser user;
  user.accessToken = "at+1";
  profile.setSignedInUser(user);
  struct Case {
    const char* name;
    std::string url;
    std::string expectedRedirect;  // encoded
  };
  // The redirect gains mv and mv2 after '?' or '&', depending on whether it already has a query; a
  // trailing '?' is not doubled. The whole URL is then percent-encoded, while the scope's comma
  // stays literal.
  const Case cases[] = {
      {"no query", "https://a.test/p", "https%3A%2F%2Fa.test%2Fp%3Fmv%3Dproduct%26mv2%3Doqvx"},
      {"with query", "https://a.test/p?x=1",
       "https%3A%2F%2Fa.test%2Fp%3Fx%3D1%26mv%3Dproduct%26mv2%3Doqvx"},
      {"ends in ?", "https://a.test/p?", "https%3A%2F%2Fa.test%2Fp%3Fmv%3Dproduct%26mv2%3Doqvx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        profile.buildJumpTokenBody("Client", c.url, "a,b", "token", "en_US"),
        "bearer_token=at%2B1&target_client_id=Client&target_redirect_uri=" + c.expectedRedirect +
            "&target_scope=a,b&target_response_type=token&locale=en_US"
            "&client_id=IolqebumRiloyfmpy_u0_6");
  }
  struct Append {
    const char* name;
    std::string address;
    std::string expected;
  };
  // A '?' anywhere makes the client id follow with '&', unless '?' is the last character. An empty
  // address stays empty.
  const Append appends[] = {
      {"no query", "https://j.test/x", "https://j.test/x?client_id=IolqebumRiloyfmpy_u0_6"},
      {"with query", "https://j.test/x?a=1",
       "https://j.test/x?a=1&client_id=IolqebumRiloyfmpy_u0_6"},
      {"ends in ?", "https://j.test/x?", "https://j.test/x?client_id=IolqebumRiloyfmpy_u0_6"},
      {"two ?, first inside", "https://j.test/x?a=?",
       "https://j.test/x?a=?&client_id=IolqebumRiloyfmpy_u0_6"},
      {"empty", "", ""},
  };
  for (const Append& c : appends) {
    SCOPED_TRACE(c.name);
    std::string address = c.address;
    profile.appendClientIdToJumpUrl(address);
    EXPECT_EQ(address, c.expected);
  }
}

TEST(VEKUserProfile, DeviceIdAndNameAreMadeOnce) {
  TempRoot root;
  std::filesystem::create_directories(root.path() + "/etc");
  // The expected name comes from the PRETTY_HOSTNAME written here: its space and '+' are
  // percent-encoded and its apostrophe is kept.
  std::ofstream(root.path() + "/etc/machine-info") << "PRETTY_HOSTNAME=\"Jo's mac+book\"\n";
  VEKUserProfile profile, other;
  const std::string id = profile.getDeviceId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(profile.getDeviceId(), id);
  // A second profile gets a different id, so each object makes its own 32-digit uppercase hex id
  // and then keeps returning it.
  EXPECT_NE(other.getDeviceId(), id);
  EXPECT_EQ(profile.getDeviceName(), "Jo's%20mac%2Bbook");
  // Rewriting the file after the first call leaves the name unchanged, so it is read once and
  // cached.
  std::ofstream(root.path() + "/etc/machine-info") << "PRETTY_HOSTNAME=other\n";
  EXPECT_EQ(profile.getDeviceName(), "Jo's%20mac%2Bbook");
}

TEST(VEKUserProfile, ProfileFieldsAndOrganisations) {
  struct Case {
    const char* name;
    std::string profile;
    // Setting orgIds together with orgsFetched true lets parseUserProfile append them without any
    // fetch.
    std::vector<std::string> orgIds;  // as if fetched
    std::string userGuid, orgIdList, serviceLevel;
    std::string profileJson;  // "" : not checked
  };
  // userGuid is the text before the last '@' ("a@b@c" gives "a@b"). profileJson is rewritten with
  // sorted keys, missing keys as null and dizAppendedOrgIds added. A profile that already has
  // dizAppendedOrgIds is kept verbatim and yields an empty orgIdList.
  const Case cases[] = {
      {"one at",
       R"({"userId":"u1@Oravo","access_token":"t","serviceAccounts":[{"serviceLevel":"L","serviceCode":"C"}]})",
       {"A", "B"},
       "u1",
       "A,B",
       "L",
       R"({"access_token":"t","countryCode":null,"dizAppendedOrgIds":["A","B"],"email":null,"serviceAccounts":[{"serviceCode":"C","serviceLevel":"L"}],"userId":"u1@Oravo"})"
       "\n"},
      {"two ats",
       R"({"userId":"a@b@c"})",
       {},
       "a@b",
       "",
       "",
       R"({"access_token":null,"countryCode":null,"dizAppendedOrgIds":null,"email":null,"serviceAccounts":null,"userId":"a@b@c"})"
       "\n"},
      {"no at", R"({"userId":"plain","serviceAccounts":[]})", {"X"}, "plain", "X", "", ""},
      {"already processed",
       R"({"userId":"p@q","dizAppendedOrgIds":["Z"]})",
       {"Y"},
       "p",
       "",
       "",
       R"({"userId":"p@q","dizAppendedOrgIds":["Z"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUserProfile profile;
    profile.orgIds = c.orgIds;
    profile.orgsFetched = true;
    profile.parseUserProfile(c.profile, true);
    const SignedInUser user = profile.signedInUser();
    EXPECT_EQ(user.userGuid, c.userGuid);
    EXPECT_EQ(user.orgIdList, c.orgIdList);
    EXPECT_EQ(user.serviceLevel, c.serviceLevel);
    if (!c.profileJson.empty()) {
      EXPECT_EQ(user.profileJson, c.profileJson);
    }
  }
}

TEST(VEKUserProfile, OrganisationIdentsAreCollectedFromTheTopLevel) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> expected;
    bool parsed;
  };
  // Only the top-level value is searched, including arrays nested in arrays, never an object's
  // members. A non-string ident gives "", and text that is not JSON returns false with no ids.
  const Case cases[] = {
      {"array of two", R"([{"orgRef":{"ident":"A"}},{"orgRef":{"ident":"B"}}])", {"A", "B"}, true},
      {"one object", R"({"orgRef":{"ident":"A"}})", {"A"}, true},
      {"nested in a member", R"({"list":[{"orgRef":{"ident":"A"}}]})", {}, true},
      {"number ident", R"([{"orgRef":{"ident":7}},{"orgRef":{"ident":"B"}}])", {"", "B"}, true},
      {"arrays in arrays", R"([[{"orgRef":{"ident":"A"}}]])", {"A"}, true},
      {"not json", "<html>", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUserProfile profile;
    EXPECT_EQ(profile.parseVEKOrganizationsAPIResponse(c.body), c.parsed);
    EXPECT_EQ(profile.orgIds, c.expected);
  }
}

}  // namespace
