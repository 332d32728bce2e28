/*
 * Drives RezOpmWrapper against a store under a temporary root, checking round trips, what the
 * caller's strings hold after failures, and the exact lines logged. Each test gets a fresh root
 * and log capture from the fixture, so stores and logs do not carry over between tests.
 */
#include "prefs/RezOpmWrapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/ConsoleUser.h"
#include "prefs/PrefsTestSupport.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;

class RezOpmWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::getInstance(); }

  // A line of the wrapper's component went to the program-wide log function.
  bool Logged(int level, const std::string& message) const {
    // Captured lines read as level, component and message, e.g. "20 LBSOPMWRAPPER Successfully
    // retreived value from database".
    return log_.logged(std::to_string(level) + " LBSOPMWRAPPER " + message);
  }

  // The file the wrapper opens for the console user, below the temporary root.
  std::string StorePath() const {
    return root_.Under("Users/" + KIVOUtils::ConsoleUser::Name() +
                       "/Library/Application Support/Oravo/KIVO/opm.db");
  }

  testing_support::TempRoot root_;
  testing_support::ComponentLogCapture log_;
};

TEST_F(RezOpmWrapperTest, CredentialsRoundTripEncrypted) {
  {
    RezOpmWrapper wrapper;
    ASSERT_TRUE(wrapper.createLibRef());
    ASSERT_TRUE(wrapper.setProxyCredentials("proxy-jane", "pa'ss word"));
    EXPECT_TRUE(wrapper.freeLibRef());
  }
  const std::string bytes = prefs_testing::ReadBytes(StorePath());
  // Neither text appears in the file's bytes, showing the values are stored encrypted.
  EXPECT_EQ(bytes.find("proxy-jane"), std::string::npos);
  EXPECT_EQ(bytes.find("pa'ss word"), std::string::npos);

  RezOpmWrapper wrapper;
  ASSERT_TRUE(wrapper.createLibRef());
  std::string user = "old user", password = "old password";
  ASSERT_TRUE(wrapper.getProxyCredentials(user, password));
  EXPECT_EQ(user, "proxy-jane");
  EXPECT_EQ(password, "pa'ss word");
  EXPECT_TRUE(Logged(20, "Successfully retreived value from database"));
}

TEST_F(RezOpmWrapperTest, NoStoredCredentialsLeaveTheTextsAsTheyWere) {
  RezOpmWrapper wrapper;
  ASSERT_TRUE(wrapper.createLibRef());
  std::string user = "old user", password = "old password";
  // With nothing stored, the first read fails at the size query, so neither sentinel is
  // overwritten.
  EXPECT_FALSE(wrapper.getProxyCredentials(user, password));
  EXPECT_EQ(user, "old user");
  EXPECT_EQ(password, "old password");
  EXPECT_TRUE(Logged(20, "Unable to get the value for key in OPMGetValueForKey"));
}

TEST_F(RezOpmWrapperTest, EmptyPasswordIsReadAsEmpty) {
  RezOpmWrapper wrapper;
  ASSERT_TRUE(wrapper.createLibRef());
  // An empty password must read back as empty, not as missing.
  ASSERT_TRUE(wrapper.setProxyCredentials("proxy-jane", ""));
  std::string user, password = "old password";
  EXPECT_TRUE(wrapper.getProxyCredentials(user, password));
  EXPECT_EQ(user, "proxy-jane");
  EXPECT_EQ(password, "");
}

TEST_F(RezOpmWrapperTest, StoreThatCannotBeOpened) {
  // A folder at the store's path makes opening fail; the folder survives and freeLibRef still
  // answers true without a reference.
  fs::create_directories(StorePath());  // a folder where the file should be
  RezOpmWrapper wrapper;
  EXPECT_FALSE(wrapper.createLibRef());
  EXPECT_TRUE(Logged(30, "Failed in OPM create lib ref"));
  std::string user = "old user", password = "old password";
  EXPECT_FALSE(wrapper.getProxyCredentials(user, password));
  EXPECT_FALSE(wrapper.setProxyCredentials("u", "p"));
  EXPECT_EQ(user, "old user");
  EXPECT_TRUE(fs::is_directory(StorePath()));
  EXPECT_TRUE(wrapper.freeLibRef());
}

TEST_F(RezOpmWrapperTest, WithoutAReference) {
  RezOpmWrapper wrapper;
  EXPECT_TRUE(wrapper.freeLibRef());
  std::string value = "old";
  EXPECT_FALSE(wrapper.OPMGetValueForKey("KIVO", "S", "K", value));
  EXPECT_FALSE(wrapper.OPMSetValueForKey("KIVO", "S", "K", "v"));
  EXPECT_EQ(value, "old");
  EXPECT_TRUE(Logged(40, "The OPM lib ref is not initialized in OPMSetValueForKey"));
  // Calls made without a reference never create the store file.
  EXPECT_FALSE(fs::exists(StorePath()));
}

TEST_F(RezOpmWrapperTest, InvalidAddresses) {
  RezOpmWrapper wrapper;
  ASSERT_TRUE(wrapper.createLibRef());
  std::string value = "old";
  // An empty subDomain or domain is refused and logged at level 40.
  EXPECT_FALSE(wrapper.OPMSetValueForKey("KIVO", "", "K", "v"));
  EXPECT_TRUE(Logged(40, "Invalid arguments in OPMSetValueForKey"));
  EXPECT_FALSE(wrapper.OPMGetValueForKey("", "S", "K", value));
  EXPECT_TRUE(Logged(40, "Invalid arguments in OPMGetValueForKey"));
  EXPECT_EQ(value, "old");
}

TEST_F(RezOpmWrapperTest, NothingIsLoggedWithoutALogFunction) {
  // With the log function cleared, a failing call produces no captured line.
  g_logMessageFn.store(nullptr);
  RezOpmWrapper wrapper;
  std::string value;
  EXPECT_FALSE(wrapper.OPMGetValueForKey("KIVO", "S", "K", value));
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
