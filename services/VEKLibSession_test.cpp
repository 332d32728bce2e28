// The identity library session against the peer library and the local
// service server: the default user, the stored device token, and a library
// that is missing, unsigned or silent.
#include "services/VEKLibSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/utils/FileUtils.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "services/VEKUserProfile.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FileUtils;
using testing_support::LocalServiceServer;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

// The time-out cap for every profile here, scaled by the build's slowdown so the silent-library
// case ends quickly without flaking on slow builds.
constexpr int32_t kTimeoutCap = 2 * testing_support::kBuildSlowdown;

class VEKLibSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the identity service at the local server, so the token and profile requests stay on
    // this machine.
    std::ofstream(root_.path() + "/.platform-facts.json")
        << R"({"services":{"identity.production":")" << server_.BaseUrl() << R"("}})";
  }

  // The library's first place, or its second; the signature travels along
  // unless `withSignature` is false.
  std::string Place(bool first, bool withSignature = true) {
    std::string folder;
    EXPECT_TRUE(FileUtils::GetDirectoryPath(
        first ? FileUtils::ZADUDOV_COMMON_FOLDER : FileUtils::APPLICATION_MANAGER_FOLDER, folder));
    std::string path = folder;
    FileUtils::AppendPath(path, first ? "TMB/VEKLib.dylib" : "Q6/x64/VEKLib.dylib");
    fs::create_directories(fs::path(path).parent_path());
    // The peer library and its .sig are copied side by side; without the .sig, the signature check
    // in load fails.
    fs::copy_file(QUORVANE_VEKLIB, path, fs::copy_options::overwrite_existing);
    if (withSignature)
      fs::copy_file(std::string(QUORVANE_VEKLIB) + ".sig", path + ".sig",
                    fs::copy_options::overwrite_existing);
    return path;
  }

  void WriteSession(const std::string& json) {
    const std::string folder = root_.path() + "/Library/Application Support/Oravo/VEKLib";
    fs::create_directories(folder);
    // The stored session the cases rely on: its deviceToken is what a later default-user lookup
    // finds.
    std::ofstream(folder + "/session.json") << json;
  }

  TempRoot root_;
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  LocalServiceServer server_{root_.path()};
};

TEST_F(VEKLibSessionTest, StoredDeviceTokenBecomesTheDefaultUser) {
  Place(true);
  VEKUserProfile installer;
  installer.timeoutCapSeconds = kTimeoutCap;
  // Before anything is stored, there is no default user.
  EXPECT_FALSE(installer.getDefaultUserForClientId());
  installer.deviceToken = "dt-bob";
  installer.proxyUser = "proxy user";
  installer.proxyPassword = "secret";
  // Storing the device token also signs the user in, filling userId and accessToken.
  ASSERT_TRUE(installer.storeDeviceToken());
  EXPECT_EQ(installer.signedInUser().userId, "bob@Oravo");
  EXPECT_EQ(installer.signedInUser().accessToken, "at-bob");

  // A new profile stands for the next run. It finds the same user from what was stored, with the
  // org ids joined by commas.
  VEKUserProfile nextRun;
  nextRun.timeoutCapSeconds = kTimeoutCap;
  ASSERT_TRUE(nextRun.getDefaultUserForClientId());
  const SignedInUser user = nextRun.signedInUser();
  EXPECT_EQ(user.userId, "bob@Oravo");
  EXPECT_EQ(user.accessToken, "at-bob");
  EXPECT_EQ(user.orgIdList, "ORG-bob-1,ORG-bob-2");
}

TEST_F(VEKLibSessionTest, LibraryThatCannotServeEndsTheOperation) {
  WriteSession(
      R"({"userId":"bob@Oravo","deviceId":"0123456789ABCDEF0123456789ABCDEF","deviceToken":"dt-bob"})");
  struct Case {
    const char* name;
    bool first, second, signature, silent;
    bool expected;
  };
  // Only a signed library that answers gives a user. A library that never calls back must fail
  // within the time-out cap.
  const Case cases[] = {
      {"absent", false, false, true, false, false},
      {"second place", false, true, true, false, true},
      {"unsigned", true, false, false, false, false},
      {"never calls back", true, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both places are cleared before each case, so a library left by an earlier case cannot be
    // found.
    fs::remove_all(root_.path() + "/Library/Application Support/Oravo/Oravo Zadudov Common");
    fs::remove_all(root_.path() + "/Applications");
    if (c.first) Place(true, c.signature);
    if (c.second) Place(false, c.signature);
    if (c.silent)
      WriteSession(
          R"({"userId":"bob@Oravo","deviceId":"0123456789ABCDEF0123456789ABCDEF","deviceToken":"dt-bob","callback":"never"})");
    VEKUserProfile profile;
    profile.timeoutCapSeconds = kTimeoutCap;
    EXPECT_EQ(profile.getDefaultUserForClientId(), c.expected);
    EXPECT_EQ(profile.signedInUser().accessToken.empty(), !c.expected);
  }
  // A profile with no device token still reports success from storeDeviceToken.
  VEKUserProfile withoutToken;
  EXPECT_TRUE(withoutToken.storeDeviceToken());
}

TEST_F(VEKLibSessionTest, FolderInTheFirstPlaceIsPassedOver) {
  std::string folder;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, folder));
  // A directory where the first library belongs is passed over, and Locate returns the second
  // place once a file is there.
  fs::create_directories(folder + "/TMB/VEKLib.dylib");
  EXPECT_EQ(VEKLibSession::Locate(), "");
  const std::string second = Place(false);
  EXPECT_EQ(VEKLibSession::Locate(), second);
}

}  // namespace
