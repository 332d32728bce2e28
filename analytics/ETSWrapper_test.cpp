/*
 * Tests ETSWrapper in two ways. The offline fixture reads recentEvents, which holds each event as
 * its caller gave it. The service fixture sends to a local AnalyticsServer and reads back what it
 * received once DestroyInstance has let the queue drain. Every test begins and ends with
 * DestroyInstance, so the singleton's one-shot guards, install mode and recent events start fresh;
 * looped cases also destroy it between cases. The fake neighbours supply the run facts that the
 * service tests expect as common parameters.
 */
#include "analytics/ETSWrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analytics/testing/AnalyticsServer.h"
#include "analytics/testing/FakeAnalyticsNeighbours.h"
#include "analytics/testing/NormalizedBody.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::AnalyticsServer;
using testing_support::FakeAnalyticsNeighbours;
using testing_support::JournalEvent;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Base fixture: it owns the fake neighbours and makes sure no wrapper outlives a test.
class ETSWrapperTest : public ::testing::Test {
 protected:
  // The singleton survives between tests, so it is destroyed on both sides of each test. This
  // keeps one test's phase flags or once-only guards from suppressing another test's events.
  void SetUp() override { ETSWrapper::DestroyInstance(); }
  void TearDown() override { ETSWrapper::DestroyInstance(); }

  // The codes of the recorded events, oldest first. Each call copies recentEvents from whatever
  // instance getInstance returns at that moment.
  static std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    for (const auto& event : ETSWrapper::getInstance()->recentEvents()) codes.push_back(event.code);
    return codes;
  }

  // Its fields are the run and session facts read while events are built. The service tests set
  // them before the first event, and the later events report them.
  FakeAnalyticsNeighbours neighbours_;
};

// Events handed to the pipeline without a configured service.
class ETSWrapperOfflineTest : public ETSWrapperTest {
 protected:
  // Gives the offline tests a temporary root for the length of the test; nothing here reads from
  // it.
  testing_support::TempRoot root_;
};

// Besides the type check, this shows that recentEvents keeps the caller's map after "eventType" is
// written into it, with no common parameters, and that service events are queued rather than
// synchronous.
TEST_F(ETSWrapperOfflineTest, ServiceEventWritesItsTypeIntoTheCallersMap) {
  ETSWrapper::Params params = {{"eventType", "old"}, {"extra", "1"}};
  // The caller's "old" type must be overwritten, not kept, because the map is taken by reference.
  EXPECT_TRUE(ETSWrapper::getInstance()->sendServiceEvent("rez-launch", params));
  EXPECT_EQ(params.at("eventType"), "rez-launch");
  ETSWrapper::getInstance()->sendServiceEvent("rez-workflow-start");

  const auto events = ETSWrapper::getInstance()->recentEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, "OQVX_SERVICE");
  EXPECT_EQ(events[0].params, params);
  EXPECT_FALSE(events[0].synchronous);
  // The overload without a map records only the type.
  EXPECT_EQ(events[1].params, (ETSWrapper::Params{{"eventType", "rez-workflow-start"}}));
}

// Destroying drops the recorded events and the held facts together; a second DestroyInstance with
// no instance must be harmless.
TEST_F(ETSWrapperOfflineTest, DestroyDropsEventsAndInstallMode) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  EXPECT_EQ(wrapper->getInstallMode(), "Fresh");
  wrapper->setInstallMode("ESD-Update");
  wrapper->setVersionOnMachine("5.1");
  wrapper->sendServiceEvent("rez-launch");
  ETSWrapper::DestroyInstance();
  ETSWrapper::DestroyInstance();
  // The new instance starts with the defaults: "Fresh" mode, an empty version and no events.
  ETSWrapper* fresh = ETSWrapper::getInstance();
  EXPECT_TRUE(fresh->recentEvents().empty());
  EXPECT_EQ(fresh->getInstallMode(), "Fresh");
  EXPECT_EQ(fresh->getVersionOnMachine(), "");
}

// End, retry and error events follow only their phase's start; a retry no
// longer once the installation started.
TEST_F(ETSWrapperOfflineTest, PhaseEventsFollowOnlyTheirStart) {
  // Before either start event, every end, retry and error call is dropped, so recentEvents stays
  // empty.
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  wrapper->sendDownloadEndEvent(nullptr);
  wrapper->sendDownloadRetryEvent("KPM_STATUS_ERROR");
  wrapper->sendDownloadFatalErrorEvent("KPM_STATUS_ERROR", "", false, nullptr);
  wrapper->sendBootstrapperFinishEvent();
  wrapper->sendBootstrapperErrorEvent("KPM_STATUS_ERROR");
  EXPECT_TRUE(wrapper->recentEvents().empty());

  // Trace: DL_START, RETRY, END and INSTALL_START are recorded. The second retry comes after the
  // installation started and is dropped. The install error follows its start. That gives five
  // codes.
  wrapper->sendDownloadStartEvent();
  wrapper->sendDownloadRetryEvent("KPM_STATUS_DOWNLOAD_ERROR");
  wrapper->sendDownloadEndEvent(nullptr);
  wrapper->sendBootstrapperStartEvent();
  wrapper->sendDownloadRetryEvent("KPM_STATUS_DOWNLOAD_ERROR");
  wrapper->sendBootstrapperErrorEvent("KPM_STATUS_FILE_COPY_ERROR");
  EXPECT_EQ(Codes(),
            (std::vector<std::string>{"OQVX_BOOTSTRAP_DL_START", "OQVX_BOOTSTRAP_DL_RETRY",
                                      "OQVX_BOOTSTRAP_DL_END", "OQVX_BOOTSTRAP_INSTALL_START",
                                      "OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR"}));
  // The retry's recorded parameters are only its error code, because recentEvents holds the
  // caller's parameters, not the common ones.
  EXPECT_EQ(wrapper->recentEvents()[1].params,
            (ETSWrapper::Params{{"Error_Code", "KPM_STATUS_DOWNLOAD_ERROR"}}));
  EXPECT_EQ(wrapper->recentEvents().back().params,
            (ETSWrapper::Params{{"Error_Code", "KPM_STATUS_FILE_COPY_ERROR"}}));
}

// Each case destroys the wrapper first, so the download must be started again before its fatal
// error can be recorded.
TEST_F(ETSWrapperOfflineTest, DownloadFatalErrorCarriesCodesAndIsSentAtOnceWhenCancelled) {
  const struct Case {
    const char* name;
    std::string subCode;
    bool cancelled;
    // The fake neighbours' flag chooses OQVX_ELEVATION_ACTION: "YES" when set, "PRE_ELEVATION"
    // when not.
    bool helperLaunched;  // the workflow's install helper reports its status flag
    ETSWrapper::Params expected;
  } cases[] = {
      {"error with a sub-code",
       "KPM_STATUS_DOWNLOAD_ERROR",
       false,
       false,
       {{"Error_Code", "KPM_STATUS_FILE_NOT_FOUND"},
        {"Error_SubCode", "KPM_STATUS_DOWNLOAD_ERROR"},
        {"OQVX_ELEVATION_TIME", "0"},
        {"OQVX_ELEVATION_ACTION", "PRE_ELEVATION"},
        {"OQVX_TypeCancel", "FALSE"}}},
      {"success sub-code left out",
       "KPM_STATUS_SUCCESS",
       true,
       false,
       {{"Error_Code", "KPM_STATUS_FILE_NOT_FOUND"},
        {"OQVX_ELEVATION_TIME", "0"},
        {"OQVX_ELEVATION_ACTION", "PRE_ELEVATION"},
        {"OQVX_TypeCancel", "TRUE"}}},
      {"empty sub-code left out",
       "",
       false,
       false,
       {{"Error_Code", "KPM_STATUS_FILE_NOT_FOUND"},
        {"OQVX_ELEVATION_TIME", "0"},
        {"OQVX_ELEVATION_ACTION", "PRE_ELEVATION"},
        {"OQVX_TypeCancel", "FALSE"}}},
      {"after the install helper was launched",
       "",
       true,
       true,
       {{"Error_Code", "KPM_STATUS_FILE_NOT_FOUND"},
        {"OQVX_ELEVATION_TIME", "0"},
        {"OQVX_ELEVATION_ACTION", "YES"},
        {"OQVX_TypeCancel", "TRUE"}}},
  };
  // A KPM_STATUS_SUCCESS or empty sub-code leaves Error_SubCode out. A cancelled download makes
  // OQVX_TypeCancel "TRUE" and the event synchronous, which is the caller-thread sending the
  // header describes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    neighbours_.helperLaunched = c.helperLaunched;
    ETSWrapper::DestroyInstance();
    ETSWrapper* wrapper = ETSWrapper::getInstance();
    wrapper->sendDownloadStartEvent();
    wrapper->sendDownloadFatalErrorEvent("KPM_STATUS_FILE_NOT_FOUND", c.subCode, c.cancelled,
                                         nullptr);
    const auto events = wrapper->recentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, "OQVX_BOOTSTRAP_DL_FATAL_ERROR");
    EXPECT_EQ(events[1].params, c.expected);
    // Only cancellation decides whether the event is sent synchronously; the sub-code and helper
    // flag do not.
    EXPECT_EQ(events[1].synchronous, c.cancelled);
  }
}

// The service event and the consent event must carry identical parameters, including the
// "eventType" written into the caller's map.
TEST_F(ETSWrapperOfflineTest, ConsentSendsTheServiceEventThenTheConsentCodeWithTheSameParameters) {
  const struct Case {
    const char* name;
    bool alreadyAccepted;
    std::string eventType;
    std::string consentCode;
  } cases[] = {
      {"first acceptance", false, "rez-pii-notice-continue", "DATA_COLLECTION_CONSENT_ACCEPTED "},
      {"already on record", true, "rez-pii-already-accepted",
       "DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroyed per case so each case sees exactly its own two events.
    ETSWrapper::DestroyInstance();
    ETSWrapper::Params params = {{"locale", "fr_FR"}, {"oravoID", "a@b.example"}};
    EXPECT_TRUE(
        ETSWrapper::getInstance()->sendDataCollectionConsentEvent(params, c.alreadyAccepted));
    const ETSWrapper::Params expected = {
        {"eventType", c.eventType}, {"locale", "fr_FR"}, {"oravoID", "a@b.example"}};
    const auto events = ETSWrapper::getInstance()->recentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, "OQVX_SERVICE");
    EXPECT_EQ(events[0].params, expected);
    EXPECT_EQ(events[1].code, c.consentCode);
    EXPECT_EQ(events[1].params, expected);
  }
}

// The proxy-mode event answers true even when its once-only guard suppresses it. Each carousel
// event answers false on a repeat. The end and start guards are separate, so sending the end first
// does not block the start.
TEST_F(ETSWrapperOfflineTest, ProxyModeAndCarouselLoadEventsAreSentOnce) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  EXPECT_TRUE(wrapper->sendProxyModeEvent());
  EXPECT_TRUE(wrapper->sendProxyModeEvent());
  EXPECT_TRUE(wrapper->sendCarouselLoadEvent(false));
  EXPECT_FALSE(wrapper->sendCarouselLoadEvent(false));
  EXPECT_TRUE(wrapper->sendCarouselLoadEvent(true));
  EXPECT_FALSE(wrapper->sendCarouselLoadEvent(true));
  std::vector<std::string> types;
  for (const auto& event : wrapper->recentEvents()) types.push_back(event.params.at("eventType"));
  // Three recorded events: the second proxy call and both carousel repeats left nothing behind.
  EXPECT_EQ(types, (std::vector<std::string>{"rez-proxy-mode", "rez-carousel-load-end",
                                             "rez-carousel-load-start"}));
}

// The case with screen 13 and error texts expects the minutes-left, progress and error fields. The
// case with screen 4 and empty texts expects only the screen, elapsed time and workflow state.
TEST_F(ETSWrapperOfflineTest, QuitEventParameters) {
  const struct Case {
    const char* name;
    uint32_t screen;
    std::string error, subError;
    ETSWrapper::Params expected;
  } cases[] = {
      {"main screen with an error",
       13,
       "P45",
       "7",
       {{"eventType", "rez-quit-clicked"},
        {"minutes-left-min", "2"},
        {"minutes-left-max", "6"},
        {"progress-while-quit", "37"},
        {"error-code-while-quit", "P45"},
        {"sub-error-code-while-quit", "7"},
        {"screen-while-quit", "NAME"},
        {"screen-time-elapsed", "31"},
        {"current-workflow-state", "STATE"}}},
      {"another screen, no error",
       4,
       "",
       "",
       {{"eventType", "rez-quit-clicked"},
        {"screen-while-quit", "NAME"},
        {"screen-time-elapsed", "31"},
        {"current-workflow-state", "STATE"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ETSWrapper::DestroyInstance();
    // The same figures are set in both cases, so only the screen and error texts make the expected
    // parameters differ.
    WorkflowQuitFacts facts;
    facts.screen = c.screen;
    facts.screenName = "NAME";
    facts.stateName = "STATE";
    facts.errorText = c.error;
    facts.subErrorText = c.subError;
    facts.minutesLeftMin = 2;
    facts.minutesLeftMax = 6;
    facts.progress = 37;
    facts.screenSecondsElapsed = 31;
    EXPECT_TRUE(ETSWrapper::getInstance()->sendQuitEvent(facts));
    const auto events = ETSWrapper::getInstance()->recentEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "OQVX_SERVICE");
    EXPECT_EQ(events[0].params, c.expected);
  }
}

// Every status the install library reports by number, and its name.
TEST_F(ETSWrapperOfflineTest, StatusNameTableGolden) {
  // Each named code maps to the install library's status name; any other code must come back as
  // its own decimal text.
  const std::vector<std::pair<int, const char*>> table = {
      {0, "KPM_STATUS_SUCCESS"},
      {1, "KPM_STATUS_ERROR"},
      {2, "KPM_STATUS_INVALID_LIBRARY_REF"},
      {3, "KPM_STATUS_INVALID_ARGUMENTS"},
      {5, "KPM_STATUS_PACKAGE_NOT_INSTALLED"},
      {21, "KPM_STATUS_INCOMPATIBLE_OS"},
      {22, "KPM_STATUS_CASE_SENSITIVE_VOLUME"},
      {23, "KPM_STATUS_INSUFFICIENT_FREE_DISK_SPACE"},
      {24, "KPM_STATUS_NO_ADMIN_PRIVILEGE"},
      {41, "KPM_STATUS_FILE_NOT_FOUND"},
      {42, "KPM_STATUS_FILE_CORRUPTED"},
      {43, "KPM_STATUS_FILE_COPY_ERROR"},
      {44, "KPM_STATUS_FILE_CREATE_ERROR"},
      {45, "KPM_STATUS_FILE_DELETE_ERROR"},
      {46, "KPM_STATUS_FILE_EXTRACTION_ERROR"},
      {47, "KPM_STATUS_FILE_SET_PERMISSIONS_ERROR"},
      {48, "KPM_STATUS_FILE_CORRUPTED_APPLICATION_XML"},
      {49, "KPM_STATUS_FILE_CORRUPTED_KPMX"},
      {50, "KPM_STATUS_FAILED_TO_BACKUP"},
      {63, "KPM_STATUS_DATABASE_CLOSE_ERROR"},
      {62, "KPM_STATUS_DATABASE_INIT_ERROR"},
      {64, "KPM_STATUS_DATABASE_DELETE_ERROR"},
      {65, "KPM_STATUS_INVALID_RELATIONSHIP_TYPE"},
      {66, "KPM_STATUS_INVALID_APPLET_TYPE"},
      {81, "KPM_STATUS_ORAVO_INSTALLER_RUNNING"},
      {82, "KPM_STATUS_TXP_RUNNING"},
      {83, "KPM_STATUS_TXP_CLOSE_ERROR"},
      {84, "KPM_STATUS_NOTIFIER_RUNNING"},
      {85, "KPM_STATUS_NOTIFIER_CLOSE_ERROR"},
      {86, "KPM_STATUS_OQV_RUNNING"},
      {87, "KPM_STATUS_MSI_INSTALLER_RUNNING"},
      {88, "KPM_STATUS_TXPDETECTPLUGIN_LOADED"},
      {89, "KPM_STATUS_OQV_FAILED_TO_QUIT"},
      {101, "KPM_STATUS_UNINSTALL_FAILED"},
      {102, "KPM_STATUS_UNINSTALL_PARTIAL_SUCCESS"},
      {201, "KPM_STATUS_DOWNLOAD_ERROR"},
      {202, "KPM_STATUS_DOWNLOAD_EXTRACTION_ERROR"},
      {203, "KPM_STATUS_DOWNLOAD_SIGN_CHECK_ERROR"},
      {204, "KPM_STATUS_DOWNLOAD_FILE_HANDLING_ERROR"},
      {205, "KPM_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR"},
      {206, "KPM_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE"},
      {207, "KPM_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE"},
      {208, "KPM_STATUS_DOWNLOAD_OUTPUT_DISK_FULL"},
      {209, "KPM_STATUS_DOWNLOAD_WRITE_PERMISSION"},
      {210, "KPM_STATUS_DOWNLOAD_HTTP_BYTE_RANGE_NOT_SUPPORTED"},
      {211, "KPM_STATUS_DOWNLOAD_INVALID_CONFIGURATION"},
      {212, "KPM_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED"},
      {213, "KPM_STATUS_DOWNLOAD_HTTP_INVALID_URL"},
      {214, "KPM_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR"},
      {215, "KPM_STATUS_DOWNLOAD_CANCELED"},
      {71, "KPM_STATUS_REZ_RUNNING_FROM_NETWORK_PATH"},
      {72, "KPM_STATUS_KPM_VALIDATION_FAILURE"},
      {73, "KPM_STATUS_QV_HELPER_VALIDATION_FAILURE"},
  };
  // Guards the table itself: 53 entries, checked again below as 53 distinct codes within the
  // scanned range.
  ASSERT_EQ(table.size(), 53u);
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  int named = 0;
  // Scans −300 to 300. Every code that is not in the table, negatives included, must come back as
  // std::to_string(code); for example, 4 gives "4".
  for (int code = -300; code <= 300; ++code) {
    std::string expected = std::to_string(code);
    for (const auto& [number, name] : table)
      if (number == code) expected = name;
    if (expected != std::to_string(code)) ++named;
    EXPECT_EQ(wrapper->kpmStatusName(code), expected) << code;
  }
  // Reaching 53 means no table number repeats and none lies outside the scanned range.
  EXPECT_EQ(named, 53);
}

// Unlike the ingest fields, an empty user GUID or country code replaces the
// one held.
TEST_F(ETSWrapperOfflineTest, UserFactsAndProxyCredentialsAreReplacedAsGiven) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  wrapper->setUserGuid("guid-1");
  wrapper->setCountryCode("FR");
  EXPECT_EQ(wrapper->getUserGuid(), "guid-1");
  EXPECT_EQ(wrapper->getCountryCode(), "FR");
  wrapper->setUserGuid("");
  wrapper->setCountryCode("");
  EXPECT_EQ(wrapper->getUserGuid(), "");
  EXPECT_EQ(wrapper->getCountryCode(), "");

  std::string user = "x";
  std::string password = "x";
  // Before any credentials are set, the out-parameters are overwritten with empty strings, not
  // left holding "x".
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  // The pair read back is the pair last handed on.
  wrapper->setProxyAuthentication("proxy-user", "proxy-secret");
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "proxy-secret");
}

// Sent to the local service: the parameters as the service received them.
class ETSWrapperServiceTest : public ETSWrapperTest {
 protected:
  // The run and session facts behind Product_ID, OS_Lang, webContext, rezSessionID and vorWorkflow
  // in the expected parameters.
  void SetUp() override {
    ETSWrapperTest::SetUp();
    neighbours_.run.sapCode = "KQVC";
    neighbours_.run.locale = "fr_FR";
    neighbours_.run.webContext = "ctx";
    neighbours_.session.sessionGuid = "session-guid";
    neighbours_.session.vorWorkflow = "false";
  }

  // The events the service got once the wrapper is gone (its queue sent).
  std::vector<JournalEvent> Sent() {
    // The wrapper's destruction gives the pipeline time to send its queue, so the server holds
    // every event when it is read. A later getInstance would create a new wrapper.
    ETSWrapper::DestroyInstance();
    return server_.Events("zir");
  }

  // Fixes the time zone for the test's duration.
  testing_support::ScopedEnv zone_{"TZ", "UTC0"};
  AnalyticsServer server_;
};

// The common parameters come first, in their order; the event's own follow
// in name order, then the download record's, then what the pipeline adds.
TEST_F(ETSWrapperServiceTest, ParametersOfEachEventKind) {
  // Product_ID, session and context come from the fake neighbours. Fields with empty facts, such
  // as the version on machine or country code, are absent here; BodyGolden shows them when set.
  const Pairs common = {{"OS", "mac"},
                        {"Product_ID", "KQVC"},
                        {"OQVX_Install_Mode", "Fresh"},
                        {"OQVX_REZ_Version", "5.0.1.381"},
                        {"OSBit", "64"},
                        {"OQVX_OSBitness", "64"},
                        {"rezSessionID", "session-guid"},
                        {"webContext", "ctx"},
                        {"source", "DIZ"},
                        {"rezWorkflowID", "{B0075E7A-2222-3333-4444-555555555555}"},
                        {"rezInstallerWorkflowID", "{66666666-7777-8888-9999-AAAAAAAAAAAA}"}};
  const Pairs closing = {{"OSVersion", "10.15.7"}, {"OS_Lang", "fr_FR"}, {"vorWorkflow", "false"}};
  InstallProgressRecord record;
  // Expected figures: 57.9 % truncates to "57", and 1.5 bytes/s times 8 gives "12" bits.
  record.completedPercent = 57.9f;
  record.bytesPerSecond = 1.5f;
  record.buttonClickTime = 12;
  record.errorSubcodeDetail = "detail";
  const Pairs download = {{"OQVX_DL_Complete_BefCancel", "57"},
                          {"OQVX_Install_Upgrade_BtnClickTime", "12"},
                          {"KIVO_DownloadRate", "12"},
                          {"Error_Subcode_Download_Detail", "detail"}};
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  // Set before the installation events, so its two params become parameters of INSTALL_END and
  // INSTALL_FATAL_ERROR.
  wrapper->setInstallResultXml(
      "<install_result><ets_params><param name=\"a\">1</param><param name=\"b\">2</param>"
      "</ets_params></install_result>");
  const Pairs result = {{"a", "1"}, {"b", "2"}};
  ETSWrapper::Params consent = {{"oravoID", "a@b.example"}};
  wrapper->sendServiceEvent("rez-launch");
  wrapper->sendDataCollectionConsentEvent(consent, false);
  wrapper->sendDownloadStartEvent();
  wrapper->sendDownloadRetryEvent("KPM_STATUS_DOWNLOAD_ERROR");
  wrapper->sendDownloadEndEvent(&record);
  wrapper->sendDownloadFatalErrorEvent("KPM_STATUS_DOWNLOAD_ERROR", "", false, &record);
  wrapper->sendBootstrapperStartEvent();
  wrapper->sendBootstrapperFinishEvent();
  wrapper->sendBootstrapperErrorEvent("KPM_STATUS_FILE_COPY_ERROR");
  // Concatenates the parameter groups in the order the service is expected to receive them.
  auto join = [](std::initializer_list<Pairs> parts) {
    Pairs all;
    for (const Pairs& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const struct Expected {
    std::string code;
    Pairs params;
  } expected[] = {
      {"OQVX_SERVICE", join({common, closing, {{"eventType", "rez-launch"}}})},
      {"OQVX_SERVICE",
       join({common,
             closing,
             {{"eventType", "rez-pii-notice-continue"}, {"oravoID", "a@b.example"}}})},
      {"DATA_COLLECTION_CONSENT_ACCEPTED ",
       join({common,
             closing,
             {{"eventType", "rez-pii-notice-continue"}, {"oravoID", "a@b.example"}}})},
      {"OQVX_BOOTSTRAP_DL_START", join({common, closing})},
      {"OQVX_BOOTSTRAP_DL_RETRY",
       join({common, closing, {{"Error_Code", "KPM_STATUS_DOWNLOAD_ERROR"}}})},
      {"OQVX_BOOTSTRAP_DL_END", join({common, closing, download})},
      {"OQVX_BOOTSTRAP_DL_FATAL_ERROR", join({common,
                                              closing,
                                              {{"Error_Code", "KPM_STATUS_DOWNLOAD_ERROR"},
                                               {"OQVX_ELEVATION_ACTION", "PRE_ELEVATION"},
                                               {"OQVX_ELEVATION_TIME", "0"},
                                               {"OQVX_TypeCancel", "FALSE"}},
                                              download})},
      {"OQVX_BOOTSTRAP_INSTALL_START", join({common, closing})},
      {"OQVX_BOOTSTRAP_INSTALL_END", join({common, result, closing})},
      {"OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR",
       join({common, result, closing, {{"Error_Code", "KPM_STATUS_FILE_COPY_ERROR"}}})},
  };
  const std::vector<JournalEvent> events = Sent();
  ASSERT_EQ(events.size(), std::size(expected));
  // For each event, the trailing pipeline parameters are checked only for TimeStamp, third from
  // the end; those three are cut off before the rest is compared exactly.
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(expected[i].code);
    EXPECT_EQ(events[i].event["eventCode"].asString(), expected[i].code);
    EXPECT_EQ(events[i].event["eventSubCode"].asString(), "NULL_SUB_CODE");
    Pairs params = events[i].Params();
    ASSERT_GE(params.size(), 3u);
    EXPECT_EQ(params[params.size() - 3].first, "TimeStamp");
    params.resize(params.size() - 3);
    EXPECT_EQ(params, expected[i].params);
  }
}

// The request body, byte for byte but for GUIDs and times.
TEST_F(ETSWrapperServiceTest, BodyGolden) {
  // Setting these makes userGuid, countryCode, Organization_IDs and OQVX_Version_Downloading
  // appear, unlike in ParametersOfEachEventKind.
  neighbours_.session.userId = "user-1";
  neighbours_.session.countryCode = "FR";
  neighbours_.session.orgIds = "o1";
  neighbours_.session.desktopAppVersion = "7.0";
  ETSWrapper::getInstance()->setVersionOnMachine("6.0");
  ETSWrapper::getInstance()->sendServiceEvent("rez-window-load");
  // The comma expression destroys the wrapper first, so the queued post has been sent before the
  // posts are read.
  const auto posts = (ETSWrapper::DestroyInstance(), server_.Posts("/hsmessaging/rest"));
  ASSERT_EQ(posts.size(), 1u);
  // NormalizedBody replaces GUIDs and times with <guid> and <time>. The user GUID appears twice:
  // as the userGuid element and as event.user_guid, after TimeStamp.
  EXPECT_EQ(testing_support::NormalizedBody(posts[0].body),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<eventList>\n"
            "  <HostedServicesEvent>\n"
            "    <eventGuid><guid></eventGuid>\n"
            "    <eventDts><time></eventDts>\n"
            "    <eventCode>OQVX_SERVICE</eventCode>\n"
            "    <eventSubCode>NULL_SUB_CODE</eventSubCode>\n"
            "    <eventSource>oqvx.oqvx_client.5.0.1.381</eventSource>\n"
            "    <userGuid>user-1</userGuid>\n"
            "    <eventParamData>\n"
            "      <eventParam name=\"OS\">mac</eventParam>\n"
            "      <eventParam name=\"Product_ID\">KQVC</eventParam>\n"
            "      <eventParam name=\"OQVX_Install_Mode\">Fresh</eventParam>\n"
            "      <eventParam name=\"OQVX_REZ_Version\">5.0.1.381</eventParam>\n"
            "      <eventParam name=\"OQVX_Version_Downloading\">7.0</eventParam>\n"
            "      <eventParam name=\"OQVX_Version_On_Machine\">6.0</eventParam>\n"
            "      <eventParam name=\"OSBit\">64</eventParam>\n"
            "      <eventParam name=\"OQVX_OSBitness\">64</eventParam>\n"
            "      <eventParam name=\"rezSessionID\">session-guid</eventParam>\n"
            "      <eventParam name=\"webContext\">ctx</eventParam>\n"
            "      <eventParam name=\"source\">DIZ</eventParam>\n"
            "      <eventParam name=\"countryCode\">FR</eventParam>\n"
            "      <eventParam "
            "name=\"rezWorkflowID\">{B0075E7A-2222-3333-4444-555555555555}</eventParam>\n"
            "      <eventParam "
            "name=\"rezInstallerWorkflowID\">{66666666-7777-8888-9999-AAAAAAAAAAAA}</eventParam>\n"
            "      <eventParam name=\"Organization_IDs\">o1</eventParam>\n"
            "      <eventParam name=\"OSVersion\">10.15.7</eventParam>\n"
            "      <eventParam name=\"OS_Lang\">fr_FR</eventParam>\n"
            "      <eventParam name=\"vorWorkflow\">false</eventParam>\n"
            "      <eventParam name=\"eventType\">rez-window-load</eventParam>\n"
            "      <eventParam name=\"TimeStamp\"><time></eventParam>\n"
            "      <eventParam name=\"event.guid\"><guid></eventParam>\n"
            "      <eventParam name=\"event.dts_end\"><time></eventParam>\n"
            "      <eventParam name=\"event.user_guid\">user-1</eventParam>\n"
            "    </eventParamData>\n"
            "  </HostedServicesEvent>\n"
            "</eventList>\n");
}

// The record's figures as the event reports them: truncated toward zero,
// the rate in bits; what a 32-bit number cannot hold is clamped.
TEST_F(ETSWrapperServiceTest, DownloadRecordFigures) {
  // Trace of the conversion: 99.99 truncates to 99; 0.1 × 8 = 0.8 truncates to 0; 1e12 clamps to
  // 2147483647; NaN reports 0 for both figures.
  const struct Case {
    const char* name;
    float percent, rate;
    std::string reportedPercent, reportedRate;
  } cases[] = {
      {"one and a half bytes a second", 99.99f, 1.5f, "99", "12"},
      {"a tenth of a byte a second", 0.5f, 0.1f, "0", "0"},
      {"beyond 32 bits", 1e12f, 1e12f, "2147483647", "2147483647"},
      {"not a number", std::nanf(""), std::nanf(""), "0", "0"},
  };
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  // One start is enough: the end event is sent again for each case, and the phase guard does not
  // suppress repeats.
  wrapper->sendDownloadStartEvent();
  for (const Case& c : cases) {
    InstallProgressRecord record;
    record.completedPercent = c.percent;
    record.bytesPerSecond = c.rate;
    wrapper->sendDownloadEndEvent(&record);
  }
  const std::vector<JournalEvent> events = Sent();
  // The first posted event is DL_START, so case i is checked against event i + 1.
  ASSERT_EQ(events.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(events[i + 1].Param("OQVX_DL_Complete_BefCancel"), cases[i].reportedPercent);
    EXPECT_EQ(events[i + 1].Param("KIVO_DownloadRate"), cases[i].reportedRate);
  }
}

// Trace: "a" takes the signed-in user. "b" takes the GUID set from the parent. For "c" both
// sources are empty, so no userGuid element is sent at all.
TEST_F(ETSWrapperServiceTest, UserGuidFallsBackToTheSignedInUser) {
  neighbours_.session.userId = "signed-in";
  ETSWrapper::getInstance()->sendServiceEvent("a");
  ETSWrapper::getInstance()->setUserGuid("from-parent");
  ETSWrapper::getInstance()->sendServiceEvent("b");
  neighbours_.session.userId = "";
  ETSWrapper::getInstance()->setUserGuid("");
  ETSWrapper::getInstance()->sendServiceEvent("c");
  const std::vector<JournalEvent> events = Sent();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event["userGuid"].asString(), "signed-in");
  EXPECT_EQ(events[1].event["userGuid"].asString(), "from-parent");
  EXPECT_FALSE(events[2].event.isMember("userGuid"));
}

}  // namespace
