// The identity library peer refuses every call the sign-in client must not
// make, so that a wrong call fails the client's tests.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/TempRoot.h"

namespace {

using testing_support::TempRoot;

using Callback = void (*)(int, const char*);
using CreateRef = void* (*)(void*, const char*);
using RegisterClient = int (*)(void*, const char*, int);
using ReleaseRef = int (*)(void**);
using SetProxy = int (*)(void*, const char*, const char*, int);
using FetchDefaultUser = int (*)(void*, const char*, char**);
using FetchWithCallback = int (*)(void*, const char*, Callback);
using ReleaseData = int (*)(void*, int, char**);

// kBadCall has the same value as the library's code of that name.
constexpr int kBadCall = 22;
constexpr char kClientId[] = "IolqebumRiloyfmpy_u0_6";
// The one creation document the library accepts: LEID, then userAgent, with exactly these values.
constexpr char kReferenceDocument[] =
    "<pwaArgs><LEID>GM</LEID><userAgent>{\"ac\":\"DEZezudazid\",\"av\":\"5.0.1.381\"}</userAgent>"
    "</pwaArgs>";

// Passed where a callback is required, in calls that must be refused before any answer.
void NoCallback(int, const char*) {}

class VEKLibPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
    // message.
    handle_ = dlopen(QUORVANE_VEKLIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  template <typename Function>
  Function Get(const char* name) {
    // Gives null for a missing symbol. All eight are checked together before use.
    return reinterpret_cast<Function>(dlsym(handle_, name));
  }

  TempRoot root_;
  void* handle_ = nullptr;
};

TEST_F(VEKLibPeer, WrongCallsAreRefused) {
  auto create = Get<CreateRef>("VEK_createRefExWithXMLParams");
  auto registerClient = Get<RegisterClient>("VEK_registerClientToGroup");
  auto release = Get<ReleaseRef>("VEK_releaseRef");
  auto proxy = Get<SetProxy>("VEK_setProxyCredentialsInVEKLibSession");
  auto defaultUser = Get<FetchDefaultUser>("VEK_fetchDefaultUserInfoForClientId");
  auto accessToken = Get<FetchWithCallback>("VEK_fetchAccessToken2");
  auto store = Get<FetchWithCallback>("VEK_fetchIDPResponseForKey");
  auto releaseData = Get<ReleaseData>("VEK_releaseData");
  ASSERT_TRUE(create && registerClient && release && proxy && defaultUser && accessToken && store &&
              releaseData);

  int unused = 0;
  // A non-null reserved argument is refused even with a valid document.
  EXPECT_EQ(create(&unused, kReferenceDocument), nullptr);
  // The right children in the wrong order are refused.
  EXPECT_EQ(create(nullptr, "<pwaArgs><userAgent>x</userAgent><LEID>GM</LEID></pwaArgs>"), nullptr);
  EXPECT_EQ(create(nullptr, "not xml"), nullptr);
  void* reference = create(nullptr, kReferenceDocument);
  ASSERT_NE(reference, nullptr);

  EXPECT_EQ(registerClient(&unused, kClientId, 0), kBadCall);
  EXPECT_EQ(registerClient(reference, kClientId, 1), kBadCall);
  EXPECT_EQ(registerClient(reference, "", 0), kBadCall);
  EXPECT_EQ(proxy(reference, "", "p", 0), kBadCall);
  char* data = nullptr;
  // Refused because the client set is still empty.
  EXPECT_EQ(defaultUser(reference, kClientId, &data), kBadCall) << "client not registered";
  ASSERT_EQ(registerClient(reference, kClientId, 0), 0);
  EXPECT_EQ(defaultUser(reference, kClientId, nullptr), kBadCall);
  EXPECT_EQ(defaultUser(reference, kClientId, &data), 3) << "no default user yet";
  char foreign[] = "not the library's";
  char* foreignData = foreign;
  // The pointer is not among the strings handed out, so it is refused and never freed.
  EXPECT_EQ(releaseData(reference, 0, &foreignData), kBadCall);
  const char* wrongOrder =
      "<pwaArgs><clientSecret>s</clientSecret><clientId>IolqebumRiloyfmpy_u0_6</clientId>"
      "<scope>x</scope><userGUID>u</userGUID></pwaArgs>";
  // clientSecret comes first, so the order check fails.
  EXPECT_EQ(accessToken(reference, wrongOrder, &NoCallback), kBadCall);
  const char* storeDocument =
      "<pwaArgs><clientId>IolqebumRiloyfmpy_u0_6</clientId><clientSecret>s</clientSecret>"
      "<scope>x</scope><deviceId>D</deviceId><deviceToken>dt-x</deviceToken></pwaArgs>";
  // A null callback is refused even with a valid document.
  EXPECT_EQ(store(reference, storeDocument, nullptr), kBadCall);
  EXPECT_EQ(release(nullptr), kBadCall);
  // No request thread was started, so the release returns at once and clears the caller's pointer.
  ASSERT_EQ(release(&reference), 0);
  EXPECT_EQ(reference, nullptr);
}

}  // namespace
