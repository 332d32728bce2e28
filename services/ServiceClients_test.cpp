// The service clients against the local service server: whole exchanges,
// and every service dead, refusing, failing, answering garbage or stalling.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "foundation/utils/HTTPConnector.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "services/PersonalizedCarouselManager.h"
#include "services/ServiceRequest.h"
#include "services/SurveyManager.h"
#include "services/VEKUserProfile.h"
#include "services/testing/FakeServiceNeighbours.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::FakeServiceNeighbours;
using testing_support::LocalServiceServer;
using testing_support::RecordedRequest;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

// The services' time-out, shortened for the tests (as many times longer as
// this build is slower); the server's "slow" fault answers past it.
constexpr int32_t kTimeoutCap = 2 * testing_support::kBuildSlowdown;
// Only the method and URL are set; headers, body and timeout keep their defaults.
KIVOUtils::HTTPRequest Get(const std::string& url) {
  KIVOUtils::HTTPRequest request;
  request.method = "GET";
  request.url = url;
  return request;
}

// Nothing listens there.
constexpr char kDeadBase[] = "https://127.0.0.1:1";

// The connector's result for `url`, the status that came and its "Location".
struct PageAnswer {
  // Stays -1 unless sendHTTPRequest returns a value.
  int result = -1;
  int status = 0;
  std::string location;
};
// Uses the connector directly rather than ServiceRequest; the sign-in test expects a 302 here, so
// the redirect is read rather than followed.
PageAnswer Load(const std::string& url) {
  KIVOUtils::HTTPConnector connector;
  std::map<std::string, std::string> headers;
  std::string body;
  PageAnswer answer;
  answer.result = connector.sendHTTPRequest(Get(url), &headers, body);
  answer.status = connector.getHTTPResponseCode();
  // operator[] inserts an empty value when no Location came back, so location is "" instead of a
  // lookup failure.
  answer.location = headers["Location"];
  return answer;
}

SignedInUser User(const std::string& userId, const std::string& accessToken,
                  const std::string& profileJson) {
  SignedInUser user;
  user.userId = userId;
  // Keeps the part before the last '@', so "ann@Oravo" gives "ann". With no '@', rfind gives npos
  // and substr keeps the whole id.
  user.userGuid = userId.substr(0, userId.rfind('@'));
  user.accessToken = accessToken;
  user.profileJson = profileJson;
  return user;
}

class ServiceClients : public ::testing::Test {
 protected:
  // Every service URL and both identity bases point at the local server, and the profile's
  // time-out is capped so stalls end quickly.
  void SetUp() override {
    neighbours_.facts.locale = "en_US";
    neighbours_.facts.sapCode = "KQVC";
    neighbours_.facts.productNameForAnalytics = "Quorvane";
    neighbours_.facts.environment = "PROD";
    PointAt(server_.BaseUrl());
    profile_.identityBaseUrl = server_.BaseUrl();
    profile_.delegatedBaseUrl = server_.BaseUrl();
    profile_.timeoutCapSeconds = kTimeoutCap;
  }

  // Re-targets the context, personalisation, audience and beacon services together. The failure
  // tests pass a fault prefix, so each service path follows "/fault/...".
  void PointAt(const std::string& base) {
    neighbours_.facts.contextServiceUrl = base + "/oravo-dez-external/core/v2/context";
    neighbours_.facts.personalizationUrl = base + "/v1/fetchcontent";
    neighbours_.facts.audienceEventBase = base;
    neighbours_.facts.beaconBase = base;
  }

  // Matches the path exactly across every request the server has recorded since the fixture
  // started.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server_.Requests())
      if (request.path == path) found.push_back(request);
    return found;
  }

  // The events the ingest wrapper recorded since `from` under `context`.
  static size_t IngestEvents(size_t from, const std::string& context) {
    const auto events = IngestWrapper::getInstance()->recentEvents();
    // Counting starts at from, clamped to the list size, so a list shorter than from counts zero
    // instead of reading past its end.
    return static_cast<size_t>(
        std::count_if(events.begin() + static_cast<long>(std::min(from, events.size())),
                      events.end(), [&](const IngestWrapper::Fields& fields) {
                        auto found = fields.find("event.context_guid");
                        return found != fields.end() && found->second == context;
                      }));
  }

  // Members are built in declaration order. root_ comes first because the server takes its path,
  // and the CA variable is set before the server and clients are constructed.
  TempRoot root_;
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  LocalServiceServer server_{root_.path()};
  FakeServiceNeighbours neighbours_;
  VEKUserProfile profile_;
};

TEST_F(ServiceClients, SignInFromCodeToProfileAndOrganisations) {
  ASSERT_TRUE(profile_.getSocialProvidersList(true));
  EXPECT_EQ(profile_.getSocialProvidersResult(), 0);
  std::string internal, external;
  EXPECT_TRUE(profile_.getWebSsoUrls(internal, external));
  EXPECT_EQ(internal, server_.BaseUrl() + "/dazu/delegation/browser/v1/poll");
  EXPECT_EQ(external, "https://sso.test/external");
  // The sign-in page takes its address and sends the browser on with a code.
  const PageAnswer page = Load(profile_.getDeviceAuthorizeUrl("en_US", "ctx 1"));
  EXPECT_EQ(page.result, 0);
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, std::string(VEKUserProfile::kSignInRedirectUrl) + "?code=code-tester");

  ASSERT_TRUE(profile_.getDeviceTokenFromCode("code-ann"));
  EXPECT_EQ(profile_.deviceToken, "dt-ann");
  ASSERT_TRUE(profile_.initWithDeviceToken());
  const SignedInUser user = profile_.signedInUser();
  EXPECT_EQ(user.userId, "ann@Oravo");
  EXPECT_EQ(user.userGuid, "ann");
  EXPECT_EQ(user.accessToken, "at-ann");
  EXPECT_EQ(user.serviceCode, "qv_free");
  EXPECT_EQ(user.orgIdList, "ORG-ann-1,ORG-ann-2");
  EXPECT_NE(user.profileJson.find("\"dizAppendedOrgIds\":[\"ORG-ann-1\",\"ORG-ann-2\"]"),
            std::string::npos);

  std::string jump;
  EXPECT_TRUE(profile_.getJumpUrl("https://site.test/p?x=1", "mirel", "en_US", jump));
  EXPECT_EQ(jump, "https://jump.test/j/ann?client_id=IolqebumRiloyfmpy_u0_6");

  // Tokens never travel in an address.
  for (const RecordedRequest& request : server_.Requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.target.find("at-ann"), std::string::npos);
    EXPECT_EQ(request.target.find("dt-ann"), std::string::npos);
  }
  // Exactly one organisations request is made, and it carries the access token as a bearer header.
  const auto organizations = RequestsTo("/vek/organizations/v2");
  ASSERT_EQ(organizations.size(), 1u);
  EXPECT_EQ(organizations[0].Header("Authorization"), "Bearer at-ann");
}

TEST_F(ServiceClients, FailingIdentityServiceLeavesTheProfile) {
  const std::string base = server_.BaseUrl();
  // A failed exchange opens the plain link instead of the jump address; an
  // answer that is no JSON object leaves the jump address as it was.
  constexpr char kUntouched[] = "untouched";
  constexpr char kPlainLink[] = "https://site.test/p";
  struct Case {
    const char* name;
    std::string identity;
    const char* jump;
  };
  const Case cases[] = {
      {"dead", kDeadBase, kPlainLink},
      {"401", base + "/fault/401", kPlainLink},
      {"500", base + "/fault/500", kPlainLink},
      {"malformed JSON", base + "/fault/malformed", kUntouched},
      {"HTML page", base + "/fault/html", kUntouched},
      {"slow", base + "/fault/slow", kPlainLink},
  };
  // A fresh profile for each case, seeded with a device token and a parsed profile, so every check
  // below proves that nothing was overwritten.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUserProfile profile;
    profile.timeoutCapSeconds = kTimeoutCap;
    profile.identityBaseUrl = c.identity;
    profile.delegatedBaseUrl = c.identity;
    profile.deviceToken = "dt-kept";
    profile.parseUserProfile(R"({"userId":"kept@Oravo","access_token":"at-kept"})", false);
    const std::string kept = profile.signedInUser().profileJson;

    EXPECT_FALSE(profile.getDeviceTokenFromCode("code-ann"));
    EXPECT_EQ(profile.deviceToken, "dt-kept");
    EXPECT_FALSE(profile.initWithDeviceToken());
    EXPECT_EQ(profile.signedInUser().profileJson, kept);
    EXPECT_EQ(profile.signedInUser().accessToken, "at-kept");
    std::string internal = "in", external = "ex";
    EXPECT_FALSE(profile.getWebSsoUrls(internal, external));
    EXPECT_EQ(internal, "in");
    EXPECT_EQ(external, "ex");
    std::string jump = kUntouched;
    EXPECT_FALSE(profile.getJumpUrl(kPlainLink, "qvHome", "en_US", jump));
    EXPECT_EQ(jump, c.jump);
    EXPECT_EQ(profile.getSocialProvidersResult(), -1);
    EXPECT_TRUE(profile.getSocialProvidersList(false));
    EXPECT_EQ(profile.networkCheckResult, 0);
  }
}

TEST_F(ServiceClients, SurveyIsFetchedAnsweredSubmittedAndThenSkipped) {
  // The profile JSON is empty because the survey calls here need only the user and token.
  profile_.setSignedInUser(User("ann@Oravo", "at-ann", ""));
  const size_t before = IngestWrapper::getInstance()->recentEvents().size();
  SurveyManager survey(profile_);
  survey.timeoutCapSeconds = kTimeoutCap;
  EXPECT_EQ(survey.fetchSurvey(), 0);
  survey.setSurveyAnswers(R"({"skill":"expert","job":"designer","purpose":"work & fun"})");
  survey.sendSurveySelectionEvents();
  // Three answers set give three selection events under rez-survey-continue.
  EXPECT_EQ(IngestEvents(before, "rez-survey-continue"), 3u);
  survey.submitSurvey();
  // Submission sends exactly one request to /event.
  ASSERT_EQ(RequestsTo("/event").size(), 1u);
  std::string answer;
  // The audience and beacon addresses built by the survey are fetched directly, to show that the
  // server accepts them.
  EXPECT_EQ(ServiceRequest::Send(Get(survey.audienceEventUrl()), "", "", kTimeoutCap, answer), 0);
  EXPECT_EQ(ServiceRequest::Send(Get(survey.beaconUrl(false, "0123456789ABCDEF0123456789ABCDEF")),
                                 "", "", kTimeoutCap, answer),
            0);

  SurveyManager next(profile_);
  // A new manager has no local answers, so skill and purpose come back from the context service.
  EXPECT_EQ(next.fetchSurvey(), 2);
  EXPECT_EQ(next.skill, "expert");
  EXPECT_EQ(next.purpose, "work & fun");
  const auto fetches = RequestsTo("/oravo-dez-external/core/v2/context");
  ASSERT_FALSE(fetches.empty());
  EXPECT_EQ(fetches[0].Header("Authorization"), "Bearer at-ann");
}

TEST_F(ServiceClients, FailingSurveyAndCarouselServices) {
  profile_.setSignedInUser(User("ann@Oravo", "at-ann", R"({"countryCode":"US"})"));
  const std::string base = server_.BaseUrl();
  struct Case {
    const char* name;
    std::string base;
    int expectedCode;  // the connector's result the failure events carry
  };
  // A dead address gives 65, a stall past kTimeoutCap gives 2, and HTTP errors give their status.
  const Case cases[] = {
      {"dead", kDeadBase, 65},
      {"401", base + "/fault/401", 401},
      {"500", base + "/fault/500", 500},
      {"slow", base + "/fault/slow", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves every service to this case's base, so the survey and the carousel fail together.
    PointAt(c.base);
    SurveyManager survey(profile_);
    survey.timeoutCapSeconds = kTimeoutCap;
    EXPECT_EQ(survey.fetchSurvey(), 0);
    survey.setSurveyAnswers(R"({"skill":"s"})");
    survey.submitSurvey();
    // A new carousel for each case, because the cached answer belongs to the object.
    PersonalizedCarouselManager carousel(profile_);
    carousel.timeoutCapSeconds = kTimeoutCap;
    // The index is taken just before the carousel call, so back() is the carousel's failure event
    // and not one from the survey calls.
    const size_t zirBefore = ETSWrapper::getInstance()->recentEvents().size();
    EXPECT_EQ(carousel.getUrlFromTarvik(), "");
    // A failure leaves the cache empty, so a later call would send the request again.
    EXPECT_TRUE(carousel.personalizedServiceResponse.empty());
    const auto zir = ETSWrapper::getInstance()->recentEvents();
    ASSERT_GT(zir.size(), zirBefore);
    EXPECT_EQ(zir.back().params.at("tarvik-return-code"), std::to_string(c.expectedCode));
  }
  // Outside the loop because no return code is checked: getUrlFromTarvik still yields "" because
  // the body does not parse as a JSON object.
  PointAt(base + "/fault/malformed");
  PersonalizedCarouselManager carousel(profile_);
  EXPECT_EQ(carousel.getUrlFromTarvik(), "");
  SurveyManager survey(profile_);
  EXPECT_EQ(survey.fetchSurvey(), 0);
}

TEST_F(ServiceClients, CarouselIsFetchedOnce) {
  // The server's card follows the countryCode sent in the body, so DE here shows that the profile
  // reached the request.
  profile_.setSignedInUser(User("ann@Oravo", "at-ann", R"({"countryCode":"DE"})"));
  const size_t before = IngestWrapper::getInstance()->recentEvents().size();
  PersonalizedCarouselManager carousel(profile_);
  EXPECT_EQ(carousel.getUrlFromTarvik(), "https://cards.test/DE");
  // The second call is served from the cache: only one request reaches /v1/fetchcontent, and only
  // one success event is recorded.
  EXPECT_EQ(carousel.getUrlFromTarvik(), "https://cards.test/DE");
  EXPECT_EQ(carousel.cardID, "card-DE");
  EXPECT_EQ(RequestsTo("/v1/fetchcontent").size(), 1u);
  EXPECT_EQ(IngestEvents(before, "rez-tarvik-call"), 1u);
  std::map<std::string, std::string> params;
  // Runs after getUrlFromTarvik, so cardID is card-DE; the other three keys come from the answer's
  // analytics blocks.
  carousel.populateCarouselAnalyticsParam(params);
  const std::map<std::string, std::string> expected = {
      {"cardID", "card-DE"}, {"container", "k1"}, {"control", "c1"}, {"experience", "e1"}};
  EXPECT_EQ(params, expected);
}

}  // namespace
