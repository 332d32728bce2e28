#include "analytics/ETSWrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ETSWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { ETSWrapper::DestroyInstance(); }
  void TearDown() override { ETSWrapper::DestroyInstance(); }
};

TEST_F(ETSWrapperTest, ServiceEventWritesItsTypeIntoTheCallersMap) {
  ETSWrapper::Params params = {{"eventType", "old"}, {"extra", "1"}};
  EXPECT_TRUE(ETSWrapper::getInstance()->sendServiceEvent("rez-launch", params));
  EXPECT_EQ(params.at("eventType"), "rez-launch");
  ETSWrapper::getInstance()->sendServiceEvent("rez-workflow-start");

  const auto events = ETSWrapper::getInstance()->queuedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, "OQVX_SERVICE");
  EXPECT_EQ(events[0].params, params);
  EXPECT_FALSE(events[0].synchronous);
  EXPECT_EQ(events[1].params, (ETSWrapper::Params{{"eventType", "rez-workflow-start"}}));
}

TEST_F(ETSWrapperTest, DestroyDropsQueueAndInstallMode) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  EXPECT_EQ(wrapper->getInstallMode(), "Fresh");
  wrapper->setInstallMode("ESD-Update");
  wrapper->setVersionOnMachine("5.1");
  wrapper->sendServiceEvent("rez-launch");
  ETSWrapper::DestroyInstance();
  ETSWrapper::DestroyInstance();
  ETSWrapper* fresh = ETSWrapper::getInstance();
  EXPECT_TRUE(fresh->queuedEvents().empty());
  EXPECT_EQ(fresh->getInstallMode(), "Fresh");
  EXPECT_EQ(fresh->getVersionOnMachine(), "");
}

TEST_F(ETSWrapperTest, PhaseEndAndErrorEventsFollowOnlyTheirStart) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  wrapper->sendDownloadEndEvent();
  wrapper->sendDownloadFatalErrorEvent("KPM_STATUS_ERROR", "", false);
  wrapper->sendBootstrapperFinishEvent();
  wrapper->sendBootstrapperErrorEvent("KPM_STATUS_ERROR");
  EXPECT_TRUE(wrapper->queuedEvents().empty());

  wrapper->sendDownloadStartEvent();
  wrapper->sendDownloadEndEvent();
  wrapper->sendBootstrapperStartEvent();
  wrapper->sendBootstrapperErrorEvent("KPM_STATUS_FILE_COPY_ERROR");
  std::vector<std::string> codes;
  for (const auto& event : wrapper->queuedEvents()) codes.push_back(event.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"OQVX_BOOTSTRAP_DL_START", "OQVX_BOOTSTRAP_DL_END",
                                             "OQVX_BOOTSTRAP_INSTALL_START",
                                             "OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR"}));
  EXPECT_EQ(wrapper->queuedEvents().back().params,
            (ETSWrapper::Params{{"Error_Code", "KPM_STATUS_FILE_COPY_ERROR"}}));
}

TEST_F(ETSWrapperTest, DownloadFatalErrorCarriesCodesAndIsSentAtOnceWhenCancelled) {
  const struct Case {
    const char* name;
    std::string subCode;
    bool cancelled;
    ETSWrapper::Params expected;
  } cases[] = {
      {"error with a sub-code",
       "KPM_STATUS_DOWNLOAD_ERROR",
       false,
       {{"Error_Code", "KPM_STATUS_FILE_NOT_FOUND"},
        {"Error_SubCode", "KPM_STATUS_DOWNLOAD_ERROR"},
        {"OQVX_ELEVATION_TIME", "0"},
        {"OQVX_ELEVATION_ACTION", "PRE_ELEVATION"},
        {"OQVX_TypeCancel", "FALSE"}}},
      {"success sub-code left out",
       "KPM_STATUS_SUCCESS",
       true,
       {{"Error_Code", "KPM_STATUS_FILE_NOT_FOUND"},
        {"OQVX_ELEVATION_TIME", "0"},
        {"OQVX_ELEVATION_ACTION", "PRE_ELEVATION"},
        {"OQVX_TypeCancel", "TRUE"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ETSWrapper::DestroyInstance();
    ETSWrapper* wrapper = ETSWrapper::getInstance();
    wrapper->sendDownloadStartEvent();
    wrapper->sendDownloadFatalErrorEvent("KPM_STATUS_FILE_NOT_FOUND", c.subCode, c.cancelled);
    const auto events = wrapper->queuedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, "OQVX_BOOTSTRAP_DL_FATAL_ERROR");
    EXPECT_EQ(events[1].params, c.expected);
    EXPECT_EQ(events[1].synchronous, c.cancelled);
  }
}

TEST_F(ETSWrapperTest, ConsentSendsTheServiceEventThenTheConsentCodeWithTheSameParameters) {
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
    ETSWrapper::DestroyInstance();
    ETSWrapper::Params params = {{"locale", "fr_FR"}, {"oravoID", "a@b.example"}};
    EXPECT_TRUE(
        ETSWrapper::getInstance()->sendDataCollectionConsentEvent(params, c.alreadyAccepted));
    const ETSWrapper::Params expected = {
        {"eventType", c.eventType}, {"locale", "fr_FR"}, {"oravoID", "a@b.example"}};
    const auto events = ETSWrapper::getInstance()->queuedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, "OQVX_SERVICE");
    EXPECT_EQ(events[0].params, expected);
    EXPECT_EQ(events[1].code, c.consentCode);
    EXPECT_EQ(events[1].params, expected);
  }
}

TEST_F(ETSWrapperTest, ProxyModeAndCarouselLoadEventsAreSentOnce) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  EXPECT_TRUE(wrapper->sendProxyModeEvent());
  EXPECT_TRUE(wrapper->sendProxyModeEvent());
  EXPECT_TRUE(wrapper->sendCarouselLoadEvent(false));
  EXPECT_FALSE(wrapper->sendCarouselLoadEvent(false));
  EXPECT_TRUE(wrapper->sendCarouselLoadEvent(true));
  EXPECT_FALSE(wrapper->sendCarouselLoadEvent(true));
  std::vector<std::string> types;
  for (const auto& event : wrapper->queuedEvents()) types.push_back(event.params.at("eventType"));
  EXPECT_EQ(types, (std::vector<std::string>{"rez-proxy-mode", "rez-carousel-load-end",
                                             "rez-carousel-load-start"}));
}

TEST_F(ETSWrapperTest, KeepsTheProxyCredentialsForItsSender) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  wrapper->setProxyAuthentication("proxy-user", "proxy-secret");
  std::string user, password;
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "proxy-secret");
}

TEST_F(ETSWrapperTest, StatusNamesFallBackToTheDecimalCode) {
  ETSWrapper* wrapper = ETSWrapper::getInstance();
  EXPECT_EQ(wrapper->kpmStatusName(0), "KPM_STATUS_SUCCESS");
  EXPECT_EQ(wrapper->kpmStatusName(72), "KPM_STATUS_KPM_VALIDATION_FAILURE");
  EXPECT_EQ(wrapper->kpmStatusName(215), "KPM_STATUS_DOWNLOAD_CANCELED");
  EXPECT_EQ(wrapper->kpmStatusName(103), "103");
  EXPECT_EQ(wrapper->kpmStatusName(-7), "-7");
}

// Unlike the ingest fields, an empty user GUID or country code replaces the
// one held.
TEST_F(ETSWrapperTest, UserFactsAndProxyCredentialsAreReplacedAsGiven) {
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
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  wrapper->setProxyAuthentication("proxy-user", "proxy-secret");
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "proxy-secret");
}

}  // namespace
