/*
 * Checks the request body byte for byte, then drives the parsing of card addresses and analytics
 * parameters without any network. It does this by filling personalizedServiceResponse directly,
 * which makes fetchPersonalizedCards return at once.
 */
#include "services/PersonalizedCarouselManager.h"

#include <gtest/gtest.h>

#include "services/VEKUserProfile.h"
#include "services/testing/FakeServiceNeighbours.h"

namespace {

using testing_support::FakeServiceNeighbours;

TEST(PersonalizedCarouselManager, RequestBodyIsExact) {
  FakeServiceNeighbours neighbours;
  neighbours.facts.locale = "en_US";
  neighbours.facts.sapCode = "KQVC";
  VEKUserProfile signIn;
  PersonalizedCarouselManager carousel(signIn);
  SignedInUser user;
  user.profileJson = R"({"countryCode":"US"})";
  signIn.setSignedInUser(user);
  // Keys appear in alphabetical order because that is how the JSON writer orders object members.
  EXPECT_EQ(carousel.getPersonalizedCarouselServiceBody(),
            "{\"clientCode\":\"divera\",\"contextualParams\":{\"clientLanguage\":\"en_US\","
            "\"countryCode\":\"US\",\"productCode\":\"KQVC\"},\"surfaceID\":[\"divera\"]}\n");
  user.profileJson = "not json";
  signIn.setSignedInUser(user);
  EXPECT_EQ(carousel.getPersonalizedCarouselServiceBody(), "");
}

TEST(PersonalizedCarouselManager, CardAddressAndAnalyticsParameters) {
  struct Case {
    const char* name;
    std::string response;
    std::string url, cardID;
    std::map<std::string, std::string> callerParams, expectedParams;
  };
  // A shared analytics block: b appears at all three levels to show precedence, e is empty to show
  // skipping, and n and t are not strings.
  const std::string params =
      R"("cardControl":[{"cardControlAnalyticsParams":{"b":"ctl","n":3},"containers":[{"containerAnalyticsParams":{"a":"box","b":"box","e":""}}]}],"analyticsParams":{"b":"root","t":true})";
  const Case cases[] = {
      {"content address",
       R"({"cards":[{"contentURL":"https://c","actionURL":"https://a","cardID":"7"}],)" + params +
           "}",
       "https://c",
       "7",
       {{"mine", "1"}},
       {{"a", "box"}, {"b", "root"}, {"cardID", "7"}, {"mine", "1"}, {"n", "3"}, {"t", "true"}}},
      {"action address",
       R"({"cards":[{"contentURL":"","actionURL":"https://a","cardID":"8"}]})",
       "https://a",
       "8",
       {},
       {{"cardID", "8"}}},
      {"no cards", R"({"analyticsParams":{"x":"1"}})", "", "", {}, {{"cardID", ""}, {"x", "1"}}},
      {"not json", "<html>", "", "", {{"mine", "1"}}, {{"mine", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUserProfile signIn;
    PersonalizedCarouselManager carousel(signIn);
    // A preset non-empty answer, even "<html>", makes fetchPersonalizedCards return true without
    // sending anything.
    carousel.personalizedServiceResponse = c.response;
    // Runs before populateCarouselAnalyticsParam so that cardID is set when the parameters are
    // built.
    EXPECT_EQ(carousel.getUrlFromTarvik(), c.url);
    EXPECT_EQ(carousel.cardID, c.cardID);
    std::map<std::string, std::string> merged = c.callerParams;
    carousel.populateCarouselAnalyticsParam(merged);
    EXPECT_EQ(merged, c.expectedParams);
  }
}

TEST(PersonalizedCarouselManager, CachedParametersKeepTheCallersValues) {
  VEKUserProfile signIn;
  PersonalizedCarouselManager carousel(signIn);
  carousel.personalizedServiceResponse = R"({"analyticsParams":{"k":"service"}})";
  std::map<std::string, std::string> first;
  carousel.populateCarouselAnalyticsParam(first);
  std::map<std::string, std::string> later = {{"k", "caller"}};
  // Changing the answer after the parameters are cached shows that the second call does not parse
  // it again.
  carousel.personalizedServiceResponse = "changed, not read again";
  carousel.populateCarouselAnalyticsParam(later);
  // insert keeps the caller's k, and cardID comes from the cache, set to empty by the first call
  // because no address was asked for.
  EXPECT_EQ(later.at("k"), "caller");
  EXPECT_EQ(later.count("cardID"), 1u);
}

}  // namespace
