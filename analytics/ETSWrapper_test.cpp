#include "analytics/ETSWrapper.h"

#include <gtest/gtest.h>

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

}  // namespace
