/*
 * Checks `Read`'s precedence and value extent and `Within`'s boundary. It then runs `Follow`
 * against a local service server, with five cases: a real sign-in page followed to its code
 * redirect, a page that ends with content of its own, a refused request, an unreachable port, and
 * a slow endpoint that outlasts the two-second hop time-out.
 */
#include "ui/SignInView.h"

#include <gtest/gtest.h>

#include "peers/services/testing/LocalServiceServer.h"
#include "services/VEKUserProfile.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::LocalServiceServer;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

constexpr char kOrigin[] = "https://welcome.quorvane.example";

TEST(SignInView, RedirectsAreRead) {
  struct Case {
    const char* name;
    std::string url;
    SignInView::Redirect kind;
    std::string value;
  };
  const Case cases[] = {
      {"device token", "https://w.test/?device_token=dt1&x=1", SignInView::Redirect::kDeviceToken,
       "dt1"},
      {"token before code", "https://w.test/?code=c1&device_token=dt1",
       SignInView::Redirect::kDeviceToken, "dt1"},
      {"code", "https://w.test/?code=c1&state=s", SignInView::Redirect::kCode, "c1"},
      {"code at the end", "https://w.test/?code=c1", SignInView::Redirect::kCode, "c1"},
      {"error to the end", "https://w.test/?error=access_denied&reason=x%20y",
       SignInView::Redirect::kError, "access_denied&reason=x%20y"},
      {"nothing", "https://w.test/favicon.ico", SignInView::Redirect::kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "stale" shows that `Read` always overwrites the value, clearing it for kOther.
    std::string value = "stale";
    EXPECT_EQ(SignInView::Read(c.url, value), c.kind);
    EXPECT_EQ(value, c.value);
  }
  EXPECT_TRUE(SignInView::Within(std::string(kOrigin) + "/?code=1", kOrigin));
  EXPECT_TRUE(SignInView::Within(kOrigin, kOrigin));
  EXPECT_FALSE(SignInView::Within(std::string(kOrigin) + ".evil.test/?code=1", kOrigin));
}

TEST(SignInView, FollowsThePageToItsRedirect) {
  TempRoot root;
  // Sets QUORVANE_CA_FILE for the test's duration to the services' root certificate.
  ScopedEnv ca("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  LocalServiceServer server(root.path());
  VEKUserProfile profile;
  profile.identityBaseUrl = server.BaseUrl();
  struct Case {
    const char* name;
    std::string url;
    int result;
    std::string ended;
  };
  const Case cases[] = {
      {"sign-in page", profile.getDeviceAuthorizeUrl("en_US", ""), 0,
       std::string(kOrigin) + "/?code=code-tester"},
      {"page of its own", server.BaseUrl() + "/test/redirect", 0,
       server.BaseUrl() + "/test/status/200"},
      {"refused request", server.BaseUrl() + "/vek/authorize/v1/?client_id=x", 400,
       server.BaseUrl() + "/vek/authorize/v1/?client_id=x"},
      {"dead", "https://127.0.0.1:1/vek/authorize/v1/", 65,
       "https://127.0.0.1:1/vek/authorize/v1/"},
      {"slow", server.BaseUrl() + "/fault/slow/vek/authorize/v1/", 2,
       server.BaseUrl() + "/fault/slow/vek/authorize/v1/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A two-second hop time-out keeps the slow case short.
    const SignInView::Load load = SignInView::Follow(c.url, kOrigin, "", "", 2);
    EXPECT_EQ(load.result, c.result);
    EXPECT_EQ(load.url, c.ended);
  }
}

}  // namespace
