/*
 * Checks the descriptor's XML byte for byte, and checks that a value XML cannot hold fails it.
 */
#include "analytics/ClientAppDescriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClientAppDescriptorTest, EveryChildInOrderAlsoWhenEmpty) {
  AnalyticsFramework::ClientAppDescriptor descriptor;
  descriptor.clientAppName = "oqvx_client";
  descriptor.etsPrefix = "oqvx";
  std::string out;
  ASSERT_TRUE(descriptor.toXMLString(out));
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ClientAppDescriptor>\n"
            "  <clientAppName>oqvx_client</clientAppName>\n"
            "  <clientAppVersion/>\n"
            "  <etsPrefix>oqvx</etsPrefix>\n"
            "</ClientAppDescriptor>\n");
  // A control character in a value makes the build fail.
  descriptor.clientAppVersion = "bad\x02";
  EXPECT_FALSE(descriptor.toXMLString(out));
}

}  // namespace
