/*
 * Checks AudienceIdSync against a local HTTPS service server. The tests cover the URL it builds,
 * the request path the server receives, that nothing is sent without a visitor id, and that Send
 * still succeeds when no server answers.
 */
#include "app/workflow/AudienceIdSync.h"

#include <gtest/gtest.h>

#include <iterator>

#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::LocalServiceServer;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

TEST(AudienceIdSync, SendsTheUserIdWithoutItsDomain) {
  struct Case {
    const char* name;
    std::string userId;
    std::string expectedPath;
  };
  // The third case shows that only the last '@' cuts the id, and the '@' that is kept is encoded
  // as %40.
  const Case cases[] = {
      {"GUID at domain", "4F1A2B3C4D5E6F70@OravoID",
       "/ibs:dpid=813&dpuuid=4F1A2B3C4D5E6F70&d_uuid=V42"},
      {"without an at sign", "4F1A2B3C", "/ibs:dpid=813&dpuuid=4F1A2B3C&d_uuid=V42"},
      {"cut at the last at sign", "a@b@OravoID", "/ibs:dpid=813&dpuuid=a%40b&d_uuid=V42"},
      {"query characters encoded", "a&x=1 b@OravoID",
       "/ibs:dpid=813&dpuuid=a%26x%3D1%20b&d_uuid=V42"},
  };
  TempRoot root;
  // Sets the CA-file variable to the test root certificate and unsets both spellings of the HTTPS
  // proxy variable for the test's duration.
  ScopedEnv ca("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  ScopedEnv proxy("https_proxy", nullptr);
  ScopedEnv proxyUpper("HTTPS_PROXY", nullptr);
  LocalServiceServer server(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudienceIdSync::BuildUrl(server.BaseUrl(), c.userId, "V42"),
              server.BaseUrl() + c.expectedPath);
    EXPECT_TRUE(AudienceIdSync::Send(server.BaseUrl(), c.userId, "V42", "", ""));
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, c.expectedPath);
  }
  // Exactly one request per case reached the server.
  EXPECT_EQ(server.Requests().size(), std::size(cases));
}

TEST(AudienceIdSync, SendsNothingWithoutAVisitorId) {
  TempRoot root;
  ScopedEnv ca("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  LocalServiceServer server(root.path());
  EXPECT_TRUE(AudienceIdSync::Send(server.BaseUrl(), "GUID@OravoID", "", "", ""));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(AudienceIdSync, AnswersTrueWhenTheServiceIsAway) {
  // Nothing is expected to answer on loopback port 1, yet Send still answers true.
  EXPECT_TRUE(AudienceIdSync::Send("https://127.0.0.1:1", "GUID@OravoID", "V42", "", ""));
}

}  // namespace
