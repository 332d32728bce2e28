/*
 * Checks that `Parse` reads kinds by exact path and values by parameter name, including short URLs
 * without parameters and a look-alike host. It also checks that device_token takes precedence over
 * code. Separately, `ParseType3` must find only the device token, and only for URLs inside the
 * origin.
 */
#include "ui/SignInRedirect.h"

#include <gtest/gtest.h>

namespace {

using Kind = SignInRedirect::Kind;
constexpr char kOrigin[] = "https://firstrun.example";

TEST(SignInRedirect, ReadsParametersByNameWhateverTheUrlsLength) {
  struct Case {
    const char* name;
    std::string url;
    Kind kind;
    std::string value;
    std::string external;
  };
  const std::string o = kOrigin;
  const Case cases[] = {
      {"sign-in page", "https://identity.example/signin?x=1", Kind::kNotRedirect, "", ""},
      {"look-alike host", "https://firstrun.example.evil.test/?device_token=t", Kind::kNotRedirect,
       "", ""},
      {"bare origin", o, Kind::kUnidentified, "", ""},
      {"short type3", o + "/type3", Kind::kType3, "", ""},
      {"type3", o + "/type3?redirect_url=https%3A%2F%2Fid.example%2Ft3", Kind::kType3,
       "https://id.example/t3", ""},
      {"short delegation start", o + "/delegation_start", Kind::kDelegationStart, "", ""},
      {"delegation start",
       o + "/delegation_start?external_url=https%3A%2F%2Fb&internal_url=https%3A%2F%2Fa",
       Kind::kDelegationStart, "https://a", "https://b"},
      {"delegation end without url", o + "/delegation_end?x=1", Kind::kDelegationEnd, "", ""},
      {"delegation error", o + "/delegation_error", Kind::kDelegationError, "", ""},
      {"device token", o + "/?device_token=abc&x=1", Kind::kDeviceToken, "abc", ""},
      {"token before code", o + "/?code=c1&device_token=t1", Kind::kDeviceToken, "t1", ""},
      {"code", o + "/cb?state=1&code=c2#frag", Kind::kCode, "c2", ""},
      {"not a parameter named code", o + "/cb?device_code=9", Kind::kUnidentified, "", ""},
      {"error keeps the rest", o + "/?error=access_denied&desc=a%20b", Kind::kError,
       "access_denied&desc=a%20b", ""},
      {"favicon", o + "/favicon.ico", Kind::kFavicon, "", ""},
      {"empty", "", Kind::kNotRedirect, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignInRedirect redirect = SignInRedirect::Parse(c.url, kOrigin);
    EXPECT_EQ(redirect.kind, c.kind);
    EXPECT_EQ(redirect.value, c.value);
    EXPECT_EQ(redirect.externalUrl, c.external);
  }
}

TEST(SignInRedirect, Type3FinalRedirectCarriesTheDeviceToken) {
  const std::string o = kOrigin;
  EXPECT_EQ(SignInRedirect::ParseType3("https://id.example/t3", kOrigin).kind, Kind::kNotRedirect);
  // Inside the origin but without device_token, the result is unidentified rather than not a
  // redirect.
  EXPECT_EQ(SignInRedirect::ParseType3(o + "/", kOrigin).kind, Kind::kUnidentified);
  const SignInRedirect done = SignInRedirect::ParseType3(o + "/?device_token=t3&a=b", kOrigin);
  EXPECT_EQ(done.kind, Kind::kDeviceToken);
  EXPECT_EQ(done.value, "t3");
}

}  // namespace
