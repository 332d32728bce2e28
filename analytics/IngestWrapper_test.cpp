/*
 * Tests for the process-wide ingest wrapper, which drive it only through its public operations and
 * read back what it recorded through recentEvents, the field sets it handed to the pipeline.
 * FakeAnalyticsNeighbours stands in for the facts of the run, such as the screen index, the
 * session and the component, and each test sets them before sending. The fixture destroys the
 * wrapper before and after each test, so every getInstance call starts a fresh one. Most tests
 * never reach a server; two start an AnalyticsServer, one to count threads and one to compare each
 * request body with a golden text.
 */
#include "analytics/IngestWrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/testing/AnalyticsServer.h"
#include "analytics/testing/FakeAnalyticsNeighbours.h"
#include "analytics/testing/NormalizedBody.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/ThreadCount.h"

namespace {

using testing_support::AnalyticsServer;
using testing_support::FakeAnalyticsNeighbours;
using testing_support::ThreadCount;
using Fields = IngestWrapper::Fields;

// Each test starts from a fresh wrapper and leaves none behind.
class IngestWrapperTest : public ::testing::Test {
 protected:
  // Destroying first matters because one process runs every test: a wrapper left behind would keep
  // its common fields, update flag and proxy credentials. With no wrapper, the call does nothing.
  void SetUp() override { IngestWrapper::DestroyInstance(); }
  void TearDown() override { IngestWrapper::DestroyInstance(); }

  // Reads only the newest recorded set, so tests that loop over cases on one wrapper need not care
  // about earlier events. With nothing recorded it yields an empty set, and a later at() throws,
  // which fails the test.
  static Fields LastEvent() {
    const auto events = IngestWrapper::getInstance()->recentEvents();
    return events.empty() ? Fields{} : events.back();
  }
  // "<absent>" tells a missing field apart from one kept with empty text, which matters because
  // "event.type" and "event.subtype" stay present even when empty.
  static std::string Field(const Fields& fields, const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? "<absent>" : found->second;
  }

  testing_support::TempRoot root_;  // no analytics host: nothing leaves
  FakeAnalyticsNeighbours neighbours_;
};

// Traces the error-code rule: code 0 drops the field even with sub-code 5; 183 alone gives "183";
// 183 with 7 gives "183|7"; -3 keeps its sign.
TEST_F(IngestWrapperTest, ErrorCodeFieldFollowsCodeAndSubCode) {
  struct Case {
    const char* name;
    int code;
    int subCode;
    const char* expected;  // nullptr: no "event.error_code"
  };
  const Case cases[] = {
      {"no code, sub-code ignored", 0, 5, nullptr},
      {"code alone", 183, 0, "183"},
      {"code and sub-code", 183, 7, "183|7"},
      {"negative code", -3, 0, "-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No Initialize is needed: the event's own fields are recorded without the common fields being
    // filled.
    IngestWrapper::getInstance()->sendErrorEvent("marker", "Boot Strap", "binary", c.code, "diz",
                                                 "desc", c.subCode, {});
    const Fields fields = LastEvent();
    EXPECT_EQ(fields.at("event.type"), "error");
    EXPECT_EQ(fields.at("event.error_type"), "diz");
    EXPECT_EQ(fields.at("event.error_desc"), "desc");
    if (c.expected == nullptr)
      EXPECT_EQ(fields.count("event.error_code"), 0u);
    else
      EXPECT_EQ(fields.at("event.error_code"), c.expected);
  }
}

// Empty type and subtype are still sent as empty text, while an empty context guid and an empty
// value leave their fields out.
TEST_F(IngestWrapperTest, GeneralEventKeepsEmptyTypesAndDropsEmptyValue) {
  IngestWrapper::getInstance()->sendEvent("", "Boot Strap", "", "", "", {});
  const Fields fields = LastEvent();
  EXPECT_EQ(fields.count("event.context_guid"), 0u);
  EXPECT_EQ(fields.count("event.value"), 0u);
  EXPECT_EQ(fields.at("event.type"), "");
  EXPECT_EQ(fields.at("event.subtype"), "");
  EXPECT_EQ(fields.at("event.subcategory"), "Boot Strap");
}

// Extra fields never overwrite a taken name: "event.type" stays "click", "event.user_guid" takes
// the common "user-1", and "event.workflow" keeps its common text. Only "extra" passes through.
TEST_F(IngestWrapperTest, StandardAndCommonFieldsWinOverExtraFields) {
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  ASSERT_TRUE(wrapper->Initialize(false));
  wrapper->setUserGuid("user-1");
  // An empty text changes nothing, so "qvi.countryCode" stays absent.
  wrapper->setCountryCode("");
  wrapper->sendEvent(
      "rez-launch", "Boot Strap", "click", "binary", "v",
      {{"event.type", "other"}, {"event.user_guid", "x"}, {"event.workflow", "y"}, {"extra", "e"}});
  const Fields fields = LastEvent();
  EXPECT_EQ(fields.at("event.context_guid"), "rez-launch");
  EXPECT_EQ(fields.at("event.type"), "click");
  EXPECT_EQ(fields.at("event.value"), "v");
  EXPECT_EQ(fields.at("event.user_guid"), "user-1");
  // Not the subcategory "Boot Strap": the workflow field is a common field of the run.
  EXPECT_EQ(fields.at("event.workflow"), "Bootstrap");
  EXPECT_EQ(fields.at("extra"), "e");
  EXPECT_EQ(fields.count("qvi.countryCode"), 0u);
}

// The subcategory a caller leaves empty names the workflow's screen.
TEST_F(IngestWrapperTest, WorkflowNameFollowsTheScreen) {
  // Each row sets the screen index and the three flags the name depends on. Screen 2 gives "SSO",
  // or "Elevation+SSO+PII" with the switch on. Screen 4 gives "SSO" only with SSO information,
  // else "RIVO". Screen 14 of an update gives "QVI Update", and 15 gives "".
  const struct Case {
    const char* name;
    uint32_t screen;
    bool ssoPiiSwitch;
    bool ssoInfo;
    bool update;
    std::string expected;
  } cases[] = {
      {"no screen", 0, false, false, false, "Boot Strap"},
      {"spinner before welcome, switch on", 1, true, false, false, "Boot Strap"},
      {"welcome", 2, false, false, false, "SSO"},
      {"welcome, switch on", 2, true, false, false, "Elevation+SSO+PII"},
      {"sign-in after an SSO welcome", 4, false, true, false, "SSO"},
      {"sign-in without SSO information", 4, false, false, false, "RIVO"},
      {"sign-in spinner, switch on", 9, true, false, false, "Elevation+SSO+PII"},
      {"survey", 10, true, false, false, "Survey"},
      {"spinner after the survey", 11, false, false, false, "Survey"},
      {"personal-data notice", 12, false, false, false, "PII"},
      {"main screen", 13, false, false, false, "QVI Install"},
      {"launch screen of an update", 14, false, false, true, "QVI Update"},
      {"past the last screen", 15, false, false, false, ""},
  };
  // One wrapper serves every row, so setIsUpdate is called each time to undo the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    neighbours_.screen = c.screen;
    neighbours_.run.ssoPiiTestSwitch = c.ssoPiiSwitch;
    neighbours_.ssoInfo = c.ssoInfo;
    IngestWrapper::getInstance()->setIsUpdate(c.update);
    EXPECT_EQ(IngestWrapper::getInstance()->getWorkflowName(), c.expected);
    // An empty subcategory must take the same name getWorkflowName returns, "" included, and the
    // field is still present in that case.
    IngestWrapper::getInstance()->sendEvent("", "", "t", "s", "", {});
    EXPECT_EQ(LastEvent().at("event.subcategory"), c.expected);
  }
}

TEST_F(IngestWrapperTest, CommonFieldsFollowTheRun) {
  // The expected columns are the component and framework names, and "qvi.current_version" as Field
  // reports it.
  const struct Case {
    const char* name;
    bool esd;
    bool update;
    std::string component;
    std::string vor;
    std::string installed;
    std::string comName, fwName, currentVersion;
  } cases[] = {
      {"first install", false, false, "", "false", "", "QV Installer", "fresh", "<absent>"},
      {"update with its version", false, true, "", "false", "5.1", "QV Installer", "update", "5.1"},
      {"component named", false, false, "Web", "false", "", "Web", "fresh", "<absent>"},
      {"local copy, VOR workflow", true, false, "Web", "true", "", "ESD", "fresh", "<absent>"},
      {"VOR workflow", false, false, "Web", "true", "", "VOR", "fresh", "<absent>"},
  };
  // Common fields are filled at Initialize, once per run, so each row destroys the wrapper and
  // sets the neighbours, the update flag and the installed version before Initialize. Traced: a
  // local copy with the VOR workflow gives "ESD", the VOR workflow alone "VOR", else the component
  // or "QV Installer" when it is empty. The framework name is "update" when the run updates, else
  // "fresh".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IngestWrapper::DestroyInstance();
    neighbours_.run.component = c.component;
    neighbours_.session.vorWorkflow = c.vor;
    IngestWrapper* wrapper = IngestWrapper::getInstance();
    wrapper->setIsUpdate(c.update);
    wrapper->setInstalledVersion(c.installed);
    ASSERT_TRUE(wrapper->Initialize(c.esd));
    wrapper->sendEvent("m", "s", "t", "u", "", {});
    const Fields fields = LastEvent();
    EXPECT_EQ(Field(fields, "env.com.name"), c.comName);
    EXPECT_EQ(Field(fields, "env.fw.name"), c.fwName);
    EXPECT_EQ(Field(fields, "qvi.current_version"), c.currentVersion);
  }
}

// Signed-in fields are absent before a session exists. The refresh before each event picks them up
// once the session is set. Clearing the session to {} does not remove them, so the last event
// still carries every one.
TEST_F(IngestWrapperTest, SignedInUserFieldsAppearAndStay) {
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  ASSERT_TRUE(wrapper->Initialize(false));
  wrapper->sendEvent("before", "s", "t", "u", "", {});
  for (const char* name : {"event.user_guid", "user.service_level", "user.service_code",
                           "qvi.countryCode", "event.org_guid", "env.com.version"})
    EXPECT_EQ(Field(LastEvent(), name), "<absent>") << name;
  // The braces follow the session's member order: guid, VOR workflow, version, user guid, service
  // level, service code, country, organisations.
  neighbours_.session = {"session-1", "false", "7.0.0", "user-1", "level", "code", "FR", "o1,o2"};
  wrapper->sendEvent("signed in", "s", "t", "u", "", {});
  neighbours_.session = {};
  wrapper->sendEvent("profile cleared", "s", "t", "u", "", {});
  const Fields fields = LastEvent();
  EXPECT_EQ(Field(fields, "event.user_guid"), "user-1");
  EXPECT_EQ(Field(fields, "user.service_level"), "level");
  EXPECT_EQ(Field(fields, "user.service_code"), "code");
  EXPECT_EQ(Field(fields, "qvi.countryCode"), "FR");
  EXPECT_EQ(Field(fields, "event.org_guid"), "o1,o2");
  EXPECT_EQ(Field(fields, "event.session_guid"), "session-1");
  // One session version fills three fields: env.com.version, consumer.version and content.author.
  EXPECT_EQ(Field(fields, "env.com.version"), "7.0.0");
  EXPECT_EQ(Field(fields, "consumer.version"), "7.0.0");
  EXPECT_EQ(Field(fields, "content.author"), "7.0.0");
}

// How a quit event turns the facts into fields, row by row.
TEST_F(IngestWrapperTest, QuitEventSumsUpTheWorkflow) {
  const struct Case {
    const char* name;
    uint32_t screen;
    bool social;
    std::string error;
    std::string value, errorCode, errorType, minutes;
  } cases[] = {
      {"install-library error on the main screen", 13, false, "P45", "<absent>", "45", "kpm", "3"},
      {"P and zero", 12, false, "P0", "<absent>", "P0", "diz", "<absent>"},
      {"P and no number", 12, false, "Pabc", "<absent>", "Pabc", "diz", "<absent>"},
      {"core-library error", 12, false, "C12", "<absent>", "12", "qvim", "<absent>"},
      {"other text", 12, false, "E7", "<absent>", "E7", "diz", "<absent>"},
      {"sign-in after a social start", 4, true, "", "social-rivo", "<absent>", "<absent>",
       "<absent>"},
      {"spinner before sign-in", 3, false, "", "rivo", "<absent>", "<absent>", "<absent>"},
      {"welcome", 2, true, "", "<absent>", "<absent>", "<absent>", "<absent>"},
  };
  // Traced rows: "P45" gives code "45" with type "kpm". "C12" gives "12" with "qvim". "P0", "Pabc"
  // and "E7" keep the whole text with type "diz". An empty error text leaves both fields out.
  // "qvi.minutes_left_min" appears only on screen 13. "event.value" is "social-rivo" for screen 4
  // after a social start, "rivo" for screen 3, and absent on screen 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowQuitFacts facts;
    facts.screen = c.screen;
    facts.screenName = "A_SCREEN";
    facts.stateName = "TERMINATE_REZ";
    facts.errorText = c.error;
    facts.subErrorText = "sub";
    facts.minutesLeftMin = 3;
    facts.minutesLeftMax = 9;
    facts.progress = 42;
    facts.screenSecondsElapsed = 17;
    facts.socialSignInStarted = c.social;
    IngestWrapper::getInstance()->sendQuitEvent(facts);
    const Fields fields = LastEvent();
    EXPECT_EQ(Field(fields, "event.context_guid"), "rez-quit-clicked");
    EXPECT_EQ(Field(fields, "event.type"), "click");
    EXPECT_EQ(Field(fields, "event.subtype"), "quit");
    EXPECT_EQ(Field(fields, "event.value"), c.value);
    EXPECT_EQ(Field(fields, "event.error_code"), c.errorCode);
    EXPECT_EQ(Field(fields, "event.error_type"), c.errorType);
    EXPECT_EQ(Field(fields, "qvi.minutes_left_min"), c.minutes);
    EXPECT_EQ(Field(fields, "qvi.sub_error_code"), "sub");
    EXPECT_EQ(Field(fields, "qvi.screen"), "A_SCREEN");
    EXPECT_EQ(Field(fields, "qvi.screen_time_elapsed"), "17");
    EXPECT_EQ(Field(fields, "qvi.workflow_state"), "TERMINATE_REZ");
  }
}

// Unlike the common-field setters, an empty password is stored: the second call replaces both
// halves.
TEST_F(IngestWrapperTest, ProxyCredentialsAreKeptUntilReplacedAndDroppedWithTheWrapper) {
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  wrapper->setProxyAuthentication("proxy-user", "proxy-secret");
  wrapper->setProxyAuthentication("other-user", "");
  std::string user;
  // Set to "x" beforehand to show that getProxyAuthentication overwrites its out-parameters, even
  // with empty text.
  std::string password = "x";
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "other-user");
  EXPECT_EQ(password, "");
  IngestWrapper::DestroyInstance();
  // A new wrapper starts with no credentials, so none outlive DestroyInstance.
  IngestWrapper::getInstance()->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "");
}

// The processor-name thread writes the common fields: it must be gone, with
// the sender thread, when the wrapper is.
TEST_F(IngestWrapperTest, NoThreadOutlivesTheWrapper) {
  // The server makes the sender thread actually post. The baseline is taken after the server
  // starts, so its own threads are counted in it.
  AnalyticsServer server;
  const size_t before = ThreadCount();
  // Twenty rounds expose a leak of even one thread per Initialize/Destroy cycle, since each round
  // compares with the same baseline.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(IngestWrapper::getInstance()->Initialize(false));
    ASSERT_TRUE(IngestWrapper::DestroyInstance());
    EXPECT_EQ(ThreadCount(), before);
  }
}

// The request body of each kind of event, byte for byte but for GUIDs and
// times: the common fields, the event's own, and what the pipeline adds.
TEST_F(IngestWrapperTest, BodyOfEachEventKindGolden) {
  // Pins the time zone for the run, so the body's times are formed under one zone whatever the
  // host uses.
  testing_support::ScopedEnv zone("TZ", "UTC0");
  AnalyticsServer server;
  neighbours_.run.locale = "fr_FR";
  neighbours_.run.sapCode = "KQVC";
  neighbours_.run.productName = "Oravo Quorvane";
  neighbours_.run.signInClientId = "IolqebumRiloyfmpy_u0_6";
  neighbours_.session.sessionGuid = "session-guid";
  // Screen 13 makes the general event's empty subcategory become "QVI Install", as the golden text
  // expects.
  neighbours_.screen = 13;
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  ASSERT_TRUE(wrapper->Initialize(false));
  const struct Case {
    const char* name;
    void (*send)(IngestWrapper&);
    std::string expected;
  } cases[] = {
      {"general event",
       [](IngestWrapper& w) {
         w.sendEvent("rez-window-load", "", "render", "screen", "", {{"ui.sequence", "2"}});
       },
       R"({"events":[{"data":{"consumer.client_id":"KQVC","consumer.name":"Oravo Quorvane",)"
       R"("content.id":"KQVC","content.name":"Oravo Quorvane","context.guid":"context-guid-1",)"
       R"("context.init":"false","context.params":"","env.com.name":"QV Installer",)"
       R"("env.fw.name":"fresh","event.category":"ZADUDOV","event.context_guid":"rez-window-load",)"
       R"("event.device_guid":"{B0075E7A-2222-3333-4444-555555555555}","event.dts_end":"<time>",)"
       R"("event.dts_start":"<time>","event.guid":"<guid>","event.language":"fr_FR",)"
       R"("event.offline":"false","event.session_guid":"session-guid",)"
       R"("event.subcategory":"QVI Install","event.subtype":"screen","event.type":"render",)"
       R"("event.user_agent":"Quorvane/5.0.1.381/Mac-10.15","event.workflow":"Bootstrap",)"
       R"("qvi.rez_version":"5.0.1.381","source.client_id":"IolqebumRiloyfmpy_u0_6",)"
       R"("source.name":"QV Installer","source.os_version":"10.15.7:64","source.platform":"mac",)"
       R"("source.version":"5.0.1.381","ui.sequence":"2","ui.view_type":"ui"},)"
       R"("environment":"PROD","ingesttype":"velto","project":"izjjrwepwpe-iwcnfbo",)"
       R"("time":"<time>"}]})"
       "\n"},
      {"error event",
       [](IngestWrapper& w) {
         w.sendErrorEvent("OQVX_BOOTSTRAP_DL_FATAL_ERROR", "QVI Install", "error", 201, "download",
                          "KPM_STATUS_DOWNLOAD_ERROR", 7, {});
       },
       R"({"events":[{"data":{"consumer.client_id":"KQVC","consumer.name":"Oravo Quorvane",)"
       R"("content.id":"KQVC","content.name":"Oravo Quorvane","context.guid":"context-guid-1",)"
       R"("context.init":"false","context.params":"","env.com.name":"QV Installer",)"
       R"("env.fw.name":"fresh","event.category":"ZADUDOV",)"
       R"("event.context_guid":"OQVX_BOOTSTRAP_DL_FATAL_ERROR",)"
       R"("event.device_guid":"{B0075E7A-2222-3333-4444-555555555555}","event.dts_end":"<time>",)"
       R"("event.dts_start":"<time>","event.error_code":"201|7",)"
       R"("event.error_desc":"KPM_STATUS_DOWNLOAD_ERROR","event.error_type":"download",)"
       R"("event.guid":"<guid>","event.language":"fr_FR","event.offline":"false",)"
       R"("event.session_guid":"session-guid","event.subcategory":"QVI Install",)"
       R"("event.subtype":"error","event.type":"error",)"
       R"("event.user_agent":"Quorvane/5.0.1.381/Mac-10.15","event.workflow":"Bootstrap",)"
       R"("qvi.rez_version":"5.0.1.381","source.client_id":"IolqebumRiloyfmpy_u0_6",)"
       R"("source.name":"QV Installer","source.os_version":"10.15.7:64","source.platform":"mac",)"
       R"("source.version":"5.0.1.381","ui.view_type":"ui"},"environment":"PROD",)"
       R"("ingesttype":"velto","project":"izjjrwepwpe-iwcnfbo","time":"<time>"}]})"
       "\n"},
      {"quit event",
       [](IngestWrapper& w) {
         WorkflowQuitFacts facts;
         facts.screen = 13;
         facts.screenName = "MAIN_SCREEN";
         facts.stateName = "INSTALLING_OQV";
         facts.errorText = "P201";
         facts.minutesLeftMin = 2;
         facts.minutesLeftMax = 5;
         facts.progress = 40;
         facts.screenSecondsElapsed = 12;
         w.sendQuitEvent(facts);
       },
       R"({"events":[{"data":{"consumer.client_id":"KQVC","consumer.name":"Oravo Quorvane",)"
       R"("content.id":"KQVC","content.name":"Oravo Quorvane","context.guid":"context-guid-1",)"
       R"("context.init":"false","context.params":"","env.com.name":"QV Installer",)"
       R"("env.fw.name":"fresh","event.category":"ZADUDOV",)"
       R"("event.context_guid":"rez-quit-clicked",)"
       R"("event.device_guid":"{B0075E7A-2222-3333-4444-555555555555}","event.dts_end":"<time>",)"
       R"("event.dts_start":"<time>","event.error_code":"201","event.error_type":"kpm",)"
       R"("event.guid":"<guid>","event.language":"fr_FR","event.offline":"false",)"
       R"("event.session_guid":"session-guid","event.subcategory":"QVI Install",)"
       R"("event.subtype":"quit","event.type":"click",)"
       R"("event.user_agent":"Quorvane/5.0.1.381/Mac-10.15","event.workflow":"Bootstrap",)"
       R"("qvi.minutes_left_max":"5","qvi.minutes_left_min":"2","qvi.progress_while_quit":"40",)"
       R"("qvi.rez_version":"5.0.1.381","qvi.screen":"MAIN_SCREEN","qvi.screen_time_elapsed":"12",)"
       R"("qvi.workflow_state":"INSTALLING_OQV","source.client_id":"IolqebumRiloyfmpy_u0_6",)"
       R"("source.name":"QV Installer","source.os_version":"10.15.7:64","source.platform":"mac",)"
       R"("source.version":"5.0.1.381","ui.view_type":"ui"},"environment":"PROD",)"
       R"("ingesttype":"velto","project":"izjjrwepwpe-iwcnfbo","time":"<time>"}]})"
       "\n"},
  };
  // All three events are queued before DestroyInstance, which gives the pipeline up to 20 s to
  // send them. The posts are therefore there to read afterwards, one per event and in the order
  // sent.
  for (const Case& c : cases) c.send(*wrapper);
  IngestWrapper::DestroyInstance();
  const auto posts = server.Posts("/ingest/");
  ASSERT_EQ(posts.size(), std::size(cases));
  for (size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The golden texts hold "<guid>" and "<time>" markers, so normalizing replaces those values
    // before comparing.
    std::string body = testing_support::NormalizedBody(posts[i].body);
    // The processor's name arrives whenever its thread is done.
    const size_t device = body.find(R"("source.device":)");
    // Erases from the field's name through the next comma, e.g. "source.device":"X", including
    // that comma. The erase happens only when the field is present, since it may or may not have
    // arrived before the event was built.
    if (device != std::string::npos) body.erase(device, body.find(',', device) + 1 - device);
    EXPECT_EQ(body, cases[i].expected);
  }
}

}  // namespace
