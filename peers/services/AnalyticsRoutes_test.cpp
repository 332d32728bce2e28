// The local service server's analytics routes, spoken to directly: a body of
// the wrong shape is refused and left out of the journal, so a client that
// sends one fails its test.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/utils/HTTPConnector.h"
#include "peers/services/testing/AnalyticsJournal.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::LocalServiceServer;

// Both body builders use these values; the GUID is lower-case and the time has the millisecond and
// offset form that the parser requires.
constexpr char kGuid[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kTime[] = "2026-12-08T07:27:53.123+01:00";
constexpr char kKey[] = "izjjrwepwpe-iwcnfbo";

// Builds an ingest body that is accepted as it stands. `data` is inserted after the last data
// member, so it must begin with a comma, and `environment` replaces "PROD".
std::string IngestBody(const std::string& data = "", const std::string& environment = "PROD") {
  return std::string(R"({"events":[{"data":{"event.device_guid":"d","event.dts_end":")") + kTime +
         R"(","event.dts_start":"s","event.guid":")" + kGuid + R"(","event.session_guid":"s")" +
         data + R"(},"environment":")" + environment +
         R"(","ingesttype":"velto","project":"p","time":")" + kTime + "\"}]}\n";
}

// Builds a ZIR body that is accepted as it stands. `beforeParams` goes after eventSource, `params`
// after the TimeStamp and rezWorkflowID pairs, and a non-empty `tail` replaces the two closing
// pairs.
std::string ZirBody(const std::string& beforeParams = "", const std::string& params = "",
                    const std::string& tail = "") {
  const std::string closing = tail.empty()
                                  ? std::string("<eventParam name=\"event.guid\">") + kGuid +
                                        "</eventParam><eventParam "
                                        "name=\"event.dts_end\">" +
                                        kTime + "</eventParam>"
                                  : tail;
  return std::string("<?xml version=\"1.0\"?><eventList><HostedServicesEvent><eventGuid>") + kGuid +
         "</eventGuid><eventDts>" + kTime +
         "</eventDts><eventCode>OQVX_SERVICE</eventCode><eventSubCode>NULL_SUB_CODE</"
         "eventSubCode><eventSource>oqvx.oqvx_client.5.0.1.381</eventSource>" +
         beforeParams + "<eventParamData><eventParam name=\"TimeStamp\">" + kTime +
         "</eventParam><eventParam name=\"rezWorkflowID\">{W}</eventParam>" + params + closing +
         "</eventParamData></HostedServicesEvent></eventList>";
}

class AnalyticsRoutesTest : public ::testing::Test {
 protected:
  // Returns the HTTP status when the request goes through, and the connector's non-zero result
  // otherwise, so a transport failure can't pass for a status. `response`, when given, receives
  // the answer's text.
  int Post(const LocalServiceServer& server, const std::string& pathAndQuery,
           const std::map<std::string, std::string>& headers, const std::string& body,
           std::string* response = nullptr) {
    KIVOUtils::HTTPRequest request;
    request.url = server.BaseUrl() + pathAndQuery;
    request.method = "POST";
    request.headers = headers;
    request.body = body;
    // The time-out is scaled by the build's slowdown factor.
    request.timeout = 10 * testing_support::kBuildSlowdown;
    KIVOUtils::HTTPConnector connector;
    std::map<std::string, std::string> responseHeaders;
    std::string text;
    const int result = connector.sendHTTPRequest(request, &responseHeaders, text);
    if (response != nullptr) *response = text;
    return result == 0 ? connector.getHTTPResponseCode() : result;
  }

  testing_support::TempRoot root_;
  testing_support::ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  testing_support::ScopedEnv proxy_{"https_proxy", nullptr};
};

TEST_F(AnalyticsRoutesTest, IngestShapesAcceptedAndRefused) {
  const std::map<std::string, std::string> json = {{"Content-Type", "application/json"},
                                                   {"x-api-key", kKey}};
  const std::string query = std::string("/ingest/?api_key=") + kKey;
  // Each case changes one thing in an accepted request, and its expected status alone decides
  // whether it should reach the journal.
  const struct Case {
    const char* name;
    std::string pathAndQuery;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
  } cases[] = {
      {"well formed", query, json, IngestBody(R"(,"x":"y")"), 200},
      {"stage", query, json, IngestBody("", "STAGE"), 200},
      {"unknown environment", query, json, IngestBody("", "TEST"), 400},
      {"no api key in the query", "/ingest/", json, IngestBody(), 400},
      {"query and header disagree", query + "x", json, IngestBody(), 400},
      {"a second query pair", query + "&b=c", json, IngestBody(), 400},
      {"other content type",
       query,
       {{"Content-Type", "text/plain"}, {"x-api-key", kKey}},
       IngestBody(),
       400},
      {"no line feed at the end", query, json, IngestBody().substr(0, IngestBody().size() - 1),
       400},
      {"not compact", query, json, "{ " + IngestBody().substr(1), 400},
      {"a number for a text", query, json, IngestBody(R"(,"n":1)"), 400},
      {"two events", query, json,
       "{\"events\":[" + IngestBody().substr(11, IngestBody().size() - 14) + "," +
           IngestBody().substr(11, IngestBody().size() - 14) + "]}\n",
       400},
      {"not JSON", query, json, "events\n", 400},
  };
  // One server serves every case, so its journal must hold exactly one line per case answered 200.
  LocalServiceServer server(root_.path());
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post(server, c.pathAndQuery, c.headers, c.body), c.status);
    if (c.status == 200) ++accepted;
  }
  // Refused bodies must leave the journal untouched; otherwise the count is larger than
  // `accepted`.
  EXPECT_EQ(testing_support::ReadAnalyticsJournal(server.analyticsJournal()).size(),
            static_cast<size_t>(accepted));
}

TEST_F(AnalyticsRoutesTest, ZirShapesAcceptedAndRefused) {
  const std::map<std::string, std::string> xml = {{"Content-Type", "text/xml"}};
  // These closing pairs end with event.user_guid "u", which matches the userGuid of the case that
  // uses them.
  const std::string userTail = std::string("<eventParam name=\"event.guid\">") + kGuid +
                               "</eventParam><eventParam name=\"event.dts_end\">" + kTime +
                               "</eventParam><eventParam name=\"event.user_guid\">u</eventParam>";
  const struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
  } cases[] = {
      {"well formed", xml, ZirBody("", "<eventParam name=\"eventType\">x</eventParam>"), 200},
      {"with a user GUID", xml, ZirBody("<userGuid>u</userGuid>", "", userTail), 200},
      {"user GUID without its closing parameter", xml, ZirBody("<userGuid>u</userGuid>"), 400},
      {"children out of order", xml, ZirBody("<eventCode>again</eventCode>"), 400},
      {"a parameter without a name", xml, ZirBody("", "<eventParam>x</eventParam>"), 400},
      {"closing parameters missing", xml, ZirBody("", "", "<eventParam name=\"a\">b</eventParam>"),
       400},
      {"other content type", {{"Content-Type", "application/xml"}}, ZirBody(), 400},
      {"not XML", xml, "<eventList>", 400},
  };
  LocalServiceServer server(root_.path());
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post(server, "/hsmessaging/rest", c.headers, c.body), c.status);
    if (c.status == 200) ++accepted;
  }
  EXPECT_EQ(testing_support::ReadAnalyticsJournal(server.analyticsJournal()).size(),
            static_cast<size_t>(accepted));
}

// The fault is set per server, so each case gets its own root and server, and its journal holds
// only that case's event.
TEST_F(AnalyticsRoutesTest, ZirAcknowledgementAsTheFaultSays) {
  const struct Case {
    const char* name;
    const char* fault;
    int status;
    std::string acknowledgement;
  } cases[] = {
      {"well", "", 200,
       std::string("<EventListAck><EventAck eventGuid=\"") + kGuid + "\"/></EventListAck>"},
      {"another GUID", "zir-ack-mismatch", 200,
       "<EventListAck><EventAck eventGuid=\"00000000-0000-4000-8000-000000000000\"/>"
       "</EventListAck>"},
      {"none", "zir-ack-missing", 200, "<EventListAck/>"},
      {"refusing", "500", 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServiceServer::Options options;
    options.analyticsFault = c.fault;
    testing_support::TempRoot caseRoot;
    LocalServiceServer server(caseRoot.path(), options);
    std::string response;
    EXPECT_EQ(
        Post(server, "/hsmessaging/rest", {{"Content-Type", "text/xml"}}, ZirBody(), &response),
        c.status);
    // Only a 200 answer's text is compared; the 500 case checks just its status.
    if (c.status == 200) {
      EXPECT_EQ(response, c.acknowledgement);
    }
    const auto journal = testing_support::ReadAnalyticsJournal(server.analyticsJournal());
    ASSERT_EQ(journal.size(), 1u);
    // The journal records the status that the fault gives, 500 included, so even a refused answer
    // leaves its line.
    EXPECT_EQ(journal[0].answer, c.status);
    EXPECT_EQ(journal[0].event["eventGuid"].asString(), kGuid);
  }
}

}  // namespace
