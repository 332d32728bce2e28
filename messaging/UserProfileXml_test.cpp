/*
 * Checks Build against exact XML text, so element order, indentation and the empty-element form
 * are all pinned. It also checks UserGuid on ids with zero, one and two "@".
 */
#include "messaging/UserProfileXml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Declaration, root and closing tag around the two-space-indented children that the cases supply.
std::string Expected(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profileData>\n" + body + "</profileData>\n";
}

const char kFields[] =
    "  <Name>Ann</Name>\n  <Email>ann@example.com</Email>\n  <UserID>A1@B@Example</UserID>\n"
    "  <UserGuid>A1@B</UserGuid>\n  <FirstName>Ann</FirstName>\n  "
    "<LastName>\xC3\x89t\xC3\xA9</LastName>\n"
    "  <DisplayName>Ann E</DisplayName>\n  <CountryCode>FR</CountryCode>\n"
    "  <MrktPermEmail>false</MrktPermEmail>\n  <MrktPerm>true</MrktPerm>\n"
    "  <AccessToken>at</AccessToken>\n  <RefreshToken>rt</RefreshToken>\n"
    "  <DeviceID>dev</DeviceID>\n  <AccountType>type1</AccountType>\n";

TEST(UserProfileXml, BuildsTheProfileDocumentFromTheSignInProfile) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  // The email is given as "EMAIL" yet expected in Email, so the test relies on member lookup
  // ignoring case; booleans are expected as the words true and false.
  const std::string fields =
      R"("name":"Ann","EMAIL":"ann@example.com","userId":"A1@B@Example","first_name":"Ann",)"
      R"("last_name":"Été","displayName":"Ann E","countryCode":"FR","mrktPermEmail":false,)"
      R"("mrktPerm":true,"access_token":"at","refresh_token":"rt","account_type":"type1")";
  // The third case lists organisations before accounts to show the output order is fixed, and its
  // second account lacks status and level to show empty elements; an empty access token counts as
  // none.
  const Case cases[] = {
      {"no accounts or organisations", "{" + fields + "}", Expected(kFields)},
      {"empty accounts", "{" + fields + R"(,"serviceAccounts":[],"dizAppendedOrgIds":[]})",
       Expected(kFields)},
      {"accounts in array order, then organisations",
       "{" + fields +
           R"(,"dizAppendedOrgIds":["o1","o2"],"serviceAccounts":[{"serviceCode":"c1",)"
           R"("serviceStatus":"s1","serviceLevel":"l1"},{"serviceCode":"c2"}]})",
       Expected(std::string(kFields) +
                "  <serviceAccounts>\n    <serviceAccount>\n      <serviceCode>c1</serviceCode>\n"
                "      <serviceStatus>s1</serviceStatus>\n      <serviceLevel>l1</serviceLevel>\n"
                "    </serviceAccount>\n    <serviceAccount>\n      <serviceCode>c2</serviceCode>\n"
                "      <serviceStatus/>\n      <serviceLevel/>\n    </serviceAccount>\n"
                "  </serviceAccounts>\n  <OrgIDs>\n    <OrgID>o1</OrgID>\n    <OrgID>o2</OrgID>\n"
                "  </OrgIDs>\n")},
      {"no access token", R"({"name":"Ann","access_token":""})", ""},
      {"not JSON", "{name", ""},
      {"not an object", "[1]", ""},
  };
  // Every case is built with device id "dev", which kFields expects.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserProfileXml::Build(c.json, "dev"), c.expected);
  }
}

TEST(UserProfileXml, UserGuidIsTheIdUpToItsLastAt) {
  EXPECT_EQ(UserProfileXml::UserGuid("A1@Example"), "A1");
  EXPECT_EQ(UserProfileXml::UserGuid("A1@B@Example"), "A1@B");
  // No '@' gives "", not the whole id.
  EXPECT_EQ(UserProfileXml::UserGuid("A1"), "");
}

}  // namespace
