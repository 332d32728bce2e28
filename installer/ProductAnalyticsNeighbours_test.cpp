#include "installer/ProductAnalyticsNeighbours.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "installer/ApplicationContext.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::TempRoot;

// At least this many sign-ins, and as many as it takes for the senders to
// read a signed-in user this many times.
constexpr int kSignIns = 300;
constexpr int kReads = 5000;

// The profile of the n-th sign-in: each of its fields names n.
std::string Profile(int n) {
  const std::string i = std::to_string(n);
  return R"({"userId":"u)" + i + R"(@Oravo","email":"u)" + i + R"(@mail.test","countryCode":"C)" +
         i + R"(","access_token":"at-)" + i + R"(","serviceAccounts":[{"serviceLevel":"L)" + i +
         R"(","serviceCode":"S)" + i + R"("}]})";
}

// The n of a field that names one ("u12@Oravo" with prefix "u" gives "12").
std::string NumberIn(const std::string& field, const std::string& prefix) {
  if (field.compare(0, prefix.size(), prefix) != 0) return "?";
  const std::string rest = field.substr(prefix.size());
  return rest.substr(0, rest.find('@'));
}

class ProductAnalyticsNeighboursTest : public ::testing::Test {
 protected:
  void TearDown() override { ApplicationContext::destroyInstance(); }

  TempRoot root_;
  ApplicationContext* context_ = ApplicationContext::getInstance();
};

// The early screens' analytics name follows the switch that selects the
// "Elevation+SSO+PII" welcome variant, as the workflow's own events do.
TEST_F(ProductAnalyticsNeighboursTest, ElevationVariantSwitchNamesTheEarlyScreens) {
  const struct Case {
    const char* name;
    const char* locale;
    const char* switches;
    bool on;
  } cases[] = {
      {"the variant's switch", "en_US", "gswb8", true},
      {"another switch", "en_US", "nujm1", false},
      {"the variant's switch outside en_US", "fr_FR", "gswb8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_->getProductInfo().SetRunFacts(c.locale, std::string(c.switches));
    EXPECT_EQ(ProductAnalyticsNeighbours(*context_).runFacts().ssoPiiTestSwitch, c.on);
  }
}

// The workflow thread signs in again and again while events are sent from
// two other threads: every sender reads one sign-in's user whole. The
// sign-ins go on until the senders have read their share, so the two
// overlap however the threads are scheduled.
TEST_F(ProductAnalyticsNeighboursTest, SigningInWhileEventsAreSentReadsTheUserWhole) {
  std::atomic<bool> signedIn{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  auto sender = [&](int which) {
    ProductAnalyticsNeighbours neighbours(*context_);
    while (!signedIn.load()) {
      const AnalyticsNeighbours::SessionFacts facts = neighbours.sessionFacts();
      if (!facts.userId.empty()) {
        const std::string n = NumberIn(facts.userId, "u");
        if (NumberIn(facts.serviceLevel, "L") != n || NumberIn(facts.serviceCode, "S") != n ||
            NumberIn(facts.countryCode, "C") != n)
          ++torn;
        ++reads;
      }
      if (which == 0)
        IngestWrapper::getInstance()->sendEvent("rez-probe", "Boot Strap", "check", "probe", "",
                                                {});
      else
        ETSWrapper::getInstance()->sendServiceEvent("rez-probe");
    }
  };
  std::vector<std::thread> senders;
  for (int which = 0; which < 2; ++which) senders.emplace_back(sender, which);
  int n = 0;
  while (++n <= kSignIns || reads.load() < kReads)
    context_->getUserProfile().parseUserProfile(Profile(n), false);
  signedIn.store(true);
  for (std::thread& thread : senders) thread.join();

  EXPECT_EQ(torn.load(), 0);
  const std::string last = std::to_string(n - 1);
  const SignedInUser user = context_->getUserProfile().signedInUser();
  EXPECT_EQ(user.userId, "u" + last + "@Oravo");
  EXPECT_EQ(user.serviceLevel, "L" + last);
  IngestWrapper::getInstance()->sendEvent("rez-probe", "Boot Strap", "check", "probe", "", {});
  const IngestWrapper::Fields fields = IngestWrapper::getInstance()->recentEvents().back();
  EXPECT_EQ(fields.at("event.user_guid"), "u" + last + "@Oravo");
  EXPECT_EQ(fields.at("user.service_level"), "L" + last);
}

}  // namespace
