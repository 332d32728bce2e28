#include "analytics/IngestWrapper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test starts from a fresh wrapper and leaves none behind.
class IngestWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { IngestWrapper::DestroyInstance(); }
  void TearDown() override { IngestWrapper::DestroyInstance(); }

  static IngestWrapper::Fields LastEvent() {
    const auto events = IngestWrapper::getInstance()->queuedEvents();
    return events.empty() ? IngestWrapper::Fields{} : events.back();
  }
};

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
    IngestWrapper::getInstance()->sendErrorEvent("marker", "Boot Strap", "binary", c.code, "diz",
                                                 "desc", c.subCode, {});
    const IngestWrapper::Fields fields = LastEvent();
    EXPECT_EQ(fields.at("event.type"), "error");
    EXPECT_EQ(fields.at("event.error_type"), "diz");
    EXPECT_EQ(fields.at("event.error_desc"), "desc");
    if (c.expected == nullptr)
      EXPECT_EQ(fields.count("event.error_code"), 0u);
    else
      EXPECT_EQ(fields.at("event.error_code"), c.expected);
  }
}

TEST_F(IngestWrapperTest, GeneralEventKeepsEmptyTypesAndDropsEmptyValue) {
  IngestWrapper::getInstance()->sendEvent("", "Boot Strap", "", "", "", {});
  const IngestWrapper::Fields fields = LastEvent();
  EXPECT_EQ(fields.count("event.context_guid"), 0u);
  EXPECT_EQ(fields.count("event.value"), 0u);
  EXPECT_EQ(fields.at("event.type"), "");
  EXPECT_EQ(fields.at("event.subtype"), "");
  EXPECT_EQ(fields.at("event.subcategory"), "Boot Strap");
}

TEST_F(IngestWrapperTest, StandardAndCommonFieldsWinOverExtraFields) {
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  wrapper->setUserGuid("user-1");
  wrapper->setCountryCode("");
  wrapper->sendEvent("rez-launch", "Boot Strap", "click", "binary", "v",
                     {{"event.type", "other"}, {"event.user_guid", "x"}, {"extra", "e"}});
  const IngestWrapper::Fields fields = LastEvent();
  EXPECT_EQ(fields.at("event.context_guid"), "rez-launch");
  EXPECT_EQ(fields.at("event.type"), "click");
  EXPECT_EQ(fields.at("event.value"), "v");
  EXPECT_EQ(fields.at("event.user_guid"), "user-1");
  EXPECT_EQ(fields.at("extra"), "e");
  EXPECT_EQ(fields.count("qvi.countryCode"), 0u);
}

TEST_F(IngestWrapperTest, DestroyDropsTheQueueAndMayRepeat) {
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  ASSERT_TRUE(wrapper->Initialize(true));
  wrapper->setIsUpdate(true);
  EXPECT_EQ(wrapper->getInstallTypeName(), "QVI Update");
  wrapper->sendEvent("a", "b", "c", "d", "e", {});
  EXPECT_TRUE(IngestWrapper::DestroyInstance());
  EXPECT_TRUE(IngestWrapper::DestroyInstance());
  IngestWrapper* fresh = IngestWrapper::getInstance();
  EXPECT_TRUE(fresh->queuedEvents().empty());
  EXPECT_FALSE(fresh->isInitialized());
  EXPECT_EQ(fresh->getInstallTypeName(), "QVI Install");
}

TEST_F(IngestWrapperTest, KeepsTheProxyCredentialsForItsSender) {
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  wrapper->setProxyAuthentication("proxy-user", "proxy-secret");
  std::string user, password;
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "proxy-secret");
}

TEST_F(IngestWrapperTest, ProxyCredentialsAreKeptUntilReplacedAndDroppedWithTheWrapper) {
  IngestWrapper* wrapper = IngestWrapper::getInstance();
  wrapper->setProxyAuthentication("proxy-user", "proxy-secret");
  wrapper->setProxyAuthentication("other-user", "");
  std::string user;
  std::string password = "x";
  wrapper->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "other-user");
  EXPECT_EQ(password, "");
  IngestWrapper::DestroyInstance();
  IngestWrapper::getInstance()->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "");
}

}  // namespace
