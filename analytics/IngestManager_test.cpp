/*
 * Tests that drive the pipeline only through its C functions, against an AnalyticsServer whose
 * Posts and Events give back the requests and events it received. IngestPipeline pairs ingestInit
 * with ingestShutDown, which destroys the manager, so each test starts on a new, uninitialised
 * manager. The checks cover the POST's query, headers and body, the workflow-ID fill-in, refused
 * arguments, the single retry and an unconfigured host.
 */
#include "analytics/IngestManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/IngestInterface.h"
#include "analytics/testing/AnalyticsServer.h"

namespace {

using namespace AnalyticsFramework;
using testing_support::AnalyticsServer;
using testing_support::JournalEvent;
using testing_support::RecordedRequest;

constexpr char kApiKey[] = "izjjrwepwpe-iwcnfbo";

// The pipeline, initialised while alive, shut down after (its queue sent).
class IngestPipeline {
 public:
  // A null logger gives a pipeline that logs nothing; null credentials are left empty.
  explicit IngestPipeline(Ingest_Environment environment = INGEST_ENVIRONMENT_PRODUCTION) {
    EXPECT_EQ(ingestInit(nullptr, environment, nullptr, nullptr), 0);
  }
  // Destroying the manager here lets the next test's ingestInit run on a new instance, since init
  // is not meant to run twice.
  ~IngestPipeline() { ingestShutDown(); }

  // A new event with `params`; its GUID text.
  const char* Event(const std::vector<std::pair<std::string, std::string>>& params = {}) {
    const char* guid = nullptr;
    // Every event gets project "project-p" and ingest type "velto".
    EXPECT_EQ(ingestCreateEvent(&guid, "project-p", "velto"), 0);
    for (const auto& [name, value] : params)
      EXPECT_EQ(ingestSetEventProperty(guid, name.c_str(), value.c_str()), 0);
    return guid;
  }
};

TEST(IngestManagerTest, PostCarriesTheBodyTheKeyAndTheWorkflowId) {
  AnalyticsServer server;
  // The manager fills the identifiers from the same getWorkflowID, so its value is taken here for
  // comparison.
  const std::string workflowId = getWorkflowID();
  {
    IngestPipeline pipeline(INGEST_ENVIRONMENT_STAGE);
    const char* guid = pipeline.Event({{"event.type", "click"}});
    // A copy of the text for comparing with the posted "event.guid"; the calls themselves still
    // get the pointer.
    const std::string text = guid;
    // The checks below rely on the synchronous mode having posted before this returns.
    EXPECT_EQ(ingestSendEvent(kApiKey, guid, EVENT_SEND_SYNCHRONOUS), 0);
    const std::vector<RecordedRequest> posts = server.Posts("/ingest/");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    // The api key travels twice, as a query pair and as the x-api-key header.
    EXPECT_EQ(posts[0].query, std::string("api_key=") + kApiKey);
    EXPECT_EQ(posts[0].Header("x-api-key"), kApiKey);
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
    const std::vector<JournalEvent> events = server.Events("ingest");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Data("event.guid"), text);
    EXPECT_EQ(events[0].Data("event.type"), "click");
    EXPECT_EQ(events[0].event["environment"].asString(), "STAGE");
    EXPECT_EQ(events[0].event["project"].asString(), "project-p");
    // The 36 inner characters, matching the manager's removal of the first and last character.
    const std::string inner = workflowId.substr(1, 36);
    EXPECT_EQ(events[0].Data("event.device_guid"), inner);
    EXPECT_EQ(events[0].Data("event.session_guid"), inner);
  }
}

TEST(IngestManagerTest, CallerIdentifiersAreKeptAndTheMissingOneAdded) {
  AnalyticsServer server;
  const std::string inner = getWorkflowID().substr(1, 36);
  IngestPipeline pipeline;
  // Only the device ID is given, so the manager fills only "event.session_guid".
  const char* guid = pipeline.Event({{"event.device_guid", "device-1"}});
  EXPECT_EQ(ingestSendEvent(kApiKey, guid, EVENT_SEND_SYNCHRONOUS), 0);
  const std::vector<JournalEvent> events = server.Events("ingest");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Data("event.device_guid"), "device-1");
  EXPECT_EQ(events[0].Data("event.session_guid"), inner);
}

// Values go into the URL percent-encoded: an api key can neither end its
// pair nor add one; the ordinary key's letters and dashes stay as they are.
TEST(IngestManagerTest, ApiKeyIsPercentEncodedInTheQuery) {
  AnalyticsServer server;
  IngestPipeline pipeline;
  // Holds a space, "&", "=", "/" and two UTF-8 bytes, each of which would break or extend the
  // query if sent raw.
  const char* key = "k y&api_key=evil/\xc3\xa9";
  const char* guid = pipeline.Event();
  (void)ingestSendEvent(key, guid, EVENT_SEND_SYNCHRONOUS);
  const std::vector<RecordedRequest> posts = server.Posts("/ingest/");
  ASSERT_FALSE(posts.empty());
  // Every one of those bytes is percent-encoded, e.g. "&" as %26 and the two bytes C3 A9 as
  // %C3%A9.
  EXPECT_EQ(posts[0].query, "api_key=k%20y%26api_key%3Devil%2F%C3%A9");
  // The header carries the key unencoded.
  EXPECT_EQ(posts[0].Header("x-api-key"), key);
}

TEST(IngestManagerTest, ArgumentsThatCannotBeSent) {
  AnalyticsServer server;
  IngestPipeline pipeline;
  const char* guid = nullptr;
  // Refused before a GUID is handed out, so guid stays null.
  EXPECT_EQ(ingestCreateEvent(&guid, "p", nullptr), kAnalyticsInvalidArgument);
  EXPECT_EQ(ingestCreateEvent(nullptr, "p", "t"), kAnalyticsInvalidArgument);
  EXPECT_EQ(guid, nullptr);
  guid = pipeline.Event();
  EXPECT_EQ(ingestSetEventProperty(guid, nullptr, "v"), kAnalyticsInvalidArgument);
  // CR and LF are control characters, so the interface refuses the key before the manager sees it.
  EXPECT_EQ(ingestSendEvent("key\r\nX-Injected: 1", guid, EVENT_SEND_SYNCHRONOUS),
            kAnalyticsInvalidArgument);
  // An empty key passes the interface checks; the manager then refuses it with
  // kAnalyticsNoContext.
  EXPECT_EQ(ingestSendEvent("", guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsNoContext);
  EXPECT_EQ(ingestSendEvent(nullptr, guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsInvalidArgument);
  // None of the refused sends reached the server.
  EXPECT_TRUE(server.Posts("/ingest/").empty());
  EXPECT_EQ(ingestSetEndPoint(nullptr), kAnalyticsInvalidArgument);
  EXPECT_EQ(ingestSetProxyAuthentication("user", nullptr), kAnalyticsInvalidArgument);
}

// A refused post is made once more, a second later; the send then fails.
TEST(IngestManagerTest, FailedPostIsRepeatedOnceAfterASecond) {
  // The server built with "500" fails every post, so the first attempt fails and the retry runs.
  AnalyticsServer server("500");
  IngestPipeline pipeline;
  const char* guid = pipeline.Event();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ingestSendEvent(kApiKey, guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsFailed);
  // The second attempt comes only after kRetryPause.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Exactly two posts: the first attempt and its single retry.
  EXPECT_EQ(server.Posts("/ingest/").size(), 2u);
}

// Without a configured host nothing is posted and no thread is started.
TEST(IngestManagerTest, UnconfiguredServiceSendsNothing) {
  testing_support::TempRoot root;
  IngestPipeline pipeline;
  const char* guid = pipeline.Event();
  // Both modes report kAnalyticsFailed, because the manager finds an empty endpoint.
  EXPECT_EQ(ingestSendEvent(kApiKey, guid, EVENT_SEND_QUEUED), kAnalyticsFailed);
  EXPECT_EQ(ingestSendEvent(kApiKey, guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsFailed);
}

}  // namespace
