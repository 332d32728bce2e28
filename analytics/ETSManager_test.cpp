/*
 * Tests the ZIR pipeline end to end through its C functions against a local AnalyticsServer, which
 * records each post and the events it carried. ZirPipeline initialises the pipeline and registers
 * one descriptor when built, and shuts the pipeline down when destroyed, so each test or table
 * case starts from a fresh manager. The tests check the attributes a send adds and their order,
 * and the single repeat after a missing acknowledgement. They also check the host and query each
 * environment selects, and the argument checks that stop a send before anything is posted.
 */
#include "analytics/ETSManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/ETSInterface.h"
#include "analytics/testing/AnalyticsServer.h"
#include "testing/TestFiles.h"

namespace {

using namespace AnalyticsFramework;
using testing_support::AnalyticsServer;
using testing_support::JournalEvent;
using Params = std::vector<std::pair<std::string, std::string>>;

// The pipeline with its descriptor, initialised while alive, shut down after.
class ZirPipeline {
 public:
  // A null logger makes the pipeline log nothing.
  explicit ZirPipeline(ETS_Environment environment = ETS_ENVIRONMENT_PRODUCTION) {
    EXPECT_EQ(etsInit(nullptr, environment, nullptr, nullptr), 0);
    EXPECT_EQ(etsCreateCAD(&cad_, "oqvx_client", "5.0.1.381", "oqvx"), 0);
  }
  // etsShutDown destroys the manager, so the next ZirPipeline starts from an uninitialised one.
  ~ZirPipeline() { etsShutDown(); }

  // Creates, fills and sends one event; the send's result.
  int Send(const Params& params = {}, Event_SendMode mode = EVENT_SEND_SYNCHRONOUS,
           const char* userGuid = nullptr) {
    const char* guid = nullptr;
    // Only the out pointer, the code and the sub-code are required; the other three texts stay
    // null unless userGuid is given.
    EXPECT_EQ(
        etsCreateEvent(&guid, "OQVX_SERVICE", "NULL_SUB_CODE", userGuid, nullptr, nullptr, nullptr),
        0);
    for (const auto& [name, value] : params)
      EXPECT_EQ(etsSetEventProperty(guid, name.c_str(), value.c_str()), 0);
    // Kept only as a copy for comparing with the server's record; etsSendEvent is given the
    // pipeline's own pointer.
    guid_ = guid;
    return etsSendEvent(cad_, guid, mode);
  }
  const std::string& lastGuid() const { return guid_; }
  const char* cad() const { return cad_; }

 private:
  const char* cad_ = nullptr;
  std::string guid_;
};

TEST(ETSManagerTest, EventWithoutParametersGetsTimeSourceAndWorkflowId) {
  AnalyticsServer server;
  // Read before the send, because it is the value the manager adds when the event carries no
  // rezWorkflowID.
  const std::string workflowId = getWorkflowID();
  ZirPipeline pipeline;
  EXPECT_EQ(pipeline.Send(), 0);
  const std::vector<JournalEvent> events = server.Events("zir");
  ASSERT_EQ(events.size(), 1u);
  const Json::Value& event = events[0].event;
  EXPECT_EQ(event["eventGuid"].asString(), pipeline.lastGuid());
  EXPECT_EQ(event["eventSource"].asString(), "oqvx.oqvx_client.5.0.1.381");
  EXPECT_EQ(event["eventCode"].asString(), "OQVX_SERVICE");
  const auto params = events[0].Params();
  // TimeStamp and rezWorkflowID are added by the manager's send; the other two are checked by name
  // only.
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0], std::make_pair(std::string("TimeStamp"), event["eventDts"].asString()));
  EXPECT_EQ(params[1], std::make_pair(std::string("rezWorkflowID"), workflowId));
  EXPECT_EQ(params[2].first, "event.guid");
  EXPECT_EQ(params[3].first, "event.dts_end");
  EXPECT_EQ(server.Posts("/hsmessaging/rest")[0].Header("Content-Type"), "text/xml");
}

// The caller's TimeStamp is replaced by the send time and moves after the caller's parameters,
// while the caller's rezWorkflowID keeps both its value and its first place.
TEST(ETSManagerTest, SendTimeReplacesTheCallersTimeStampAndKeepsItsWorkflowId) {
  AnalyticsServer server;
  ZirPipeline pipeline;
  EXPECT_EQ(pipeline.Send({{"TimeStamp", "caller"}, {"rezWorkflowID", "{mine}"}, {"b", "1"}}), 0);
  const std::vector<JournalEvent> events = server.Events("zir");
  ASSERT_EQ(events.size(), 1u);
  const auto params = events[0].Params();
  // The count is five: the caller's rezWorkflowID and "b", the replaced TimeStamp, and the two
  // parameters the first test also sees.
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[0], std::make_pair(std::string("rezWorkflowID"), std::string("{mine}")));
  EXPECT_EQ(params[1].first, "b");
  EXPECT_EQ(params[2],
            std::make_pair(std::string("TimeStamp"), events[0].event["eventDts"].asString()));
}

// The fault text sets how the server answers. A wrong or missing GUID causes two posts of the same
// GUID, yet the send still returns 0; a refusal gives one post and kAnalyticsFailed.
TEST(ETSManagerTest, AcknowledgementDecidesWhetherThePostIsRepeated) {
  const struct Case {
    const char* name;
    const char* fault;
    size_t posts;
    int result;
  } cases[] = {
      {"acknowledged", "", 1, 0},
      {"another GUID acknowledged", "zir-ack-mismatch", 2, 0},
      {"no acknowledgement", "zir-ack-missing", 2, 0},
      {"refused by the service", "500", 1, kAnalyticsFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and pipeline for each case, so posts from one case are not counted in the next.
    AnalyticsServer server(c.fault);
    ZirPipeline pipeline;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pipeline.Send(), c.result);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::vector<JournalEvent> events = server.Events("zir");
    ASSERT_EQ(events.size(), c.posts);
    for (const JournalEvent& event : events)
      EXPECT_EQ(event.event["eventGuid"].asString(), pipeline.lastGuid());
    if (c.posts == 2) {
      // The repeat follows a one-second pause, so two posts take at least that long.
      EXPECT_GE(took, std::chrono::seconds(1));
    }
  }
}

// Only the query differs among these environments. The out-of-range value 42 is sent like
// production, with no query.
TEST(ETSManagerTest, EnvironmentChoosesHostAndPath) {
  const struct Case {
    const char* name;
    ETS_Environment environment;
    std::string query;
  } cases[] = {
      {"QA, second", ETS_ENVIRONMENT_QA2, "env=qa2"},
      {"pre-release production", ETS_ENVIRONMENT_PR_PROD, "env=PR-Prod"},
      {"production", ETS_ENVIRONMENT_PRODUCTION, ""},
      {"an unknown value", static_cast<ETS_Environment>(42), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyticsServer server;
    ZirPipeline pipeline(c.environment);
    EXPECT_EQ(pipeline.Send(), 0);
    const auto posts = server.Posts("/hsmessaging/rest");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].query, c.query);
  }
}

// Only the production host configured: the QA environment sends nothing.
TEST(ETSManagerTest, EachEnvironmentUsesItsOwnHost) {
  // The facts file names only the production host, so the QA environment gets no host and init
  // starts no sender thread.
  testing_support::TempRoot root;
  testing_support::WriteFacts(root, R"({"services":{"zir.production":"https://127.0.0.1:9"}})");
  ZirPipeline pipeline(ETS_ENVIRONMENT_QA);
  // A queued send fails with kAnalyticsFailed when the environment has no host.
  EXPECT_EQ(pipeline.Send({}, EVENT_SEND_QUEUED), kAnalyticsFailed);
}

TEST(ETSManagerTest, ArgumentsThatCannotBeSent) {
  AnalyticsServer server;
  ZirPipeline pipeline;
  const char* guid = nullptr;
  EXPECT_EQ(etsCreateEvent(&guid, "", "NULL_SUB_CODE", nullptr, nullptr, nullptr, nullptr),
            kAnalyticsInvalidArgument);
  EXPECT_EQ(etsCreateEvent(&guid, "CODE", nullptr, nullptr, nullptr, nullptr, nullptr),
            kAnalyticsInvalidArgument);
  // A rejected creation leaves the out pointer untouched, so the calls that follow receive a null
  // GUID.
  EXPECT_EQ(guid, nullptr);
  // What a caller holding no GUID would do next touches no event.
  EXPECT_EQ(etsSetEventProperty(guid, "a", "b"), kAnalyticsInvalidArgument);
  EXPECT_EQ(etsSendEvent(pipeline.cad(), guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsInvalidArgument);
  const char* id = nullptr;
  // A control character cannot be written in XML, so the descriptor is refused with
  // kAnalyticsXmlFailed.
  EXPECT_EQ(etsCreateCAD(&id, "name\x01", "1", "p"), kAnalyticsXmlFailed);
  EXPECT_EQ(etsCreateCAD(&id, nullptr, "1", "p"), kAnalyticsInvalidArgument);
  ASSERT_EQ(etsCreateEvent(&guid, "CODE", "SUB", nullptr, nullptr, nullptr, nullptr), 0);
  // An unknown descriptor id stops the send before the event's XML is built.
  EXPECT_EQ(etsSendEvent("never-registered", guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsNoContext);
  // Setting the property succeeds; only building the event's XML at send time fails, so nothing is
  // posted.
  ASSERT_EQ(etsSetEventProperty(guid, "bad", "\x01"), 0);
  EXPECT_EQ(etsSendEvent(pipeline.cad(), guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsXmlFailed);
  EXPECT_TRUE(server.Posts("/hsmessaging/rest").empty());
}

}  // namespace
