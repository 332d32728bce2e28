/*
 * Drives BrowserLinks through RecordingViewMediator, sending each case under both message names.
 * Each case checks what the fake app was asked, what it opened and the two analytics records. The
 * fake shows a plain open as the URL followed by "|tracking", and gives a jump URL only when a
 * case arranges it.
 */
#include "ui/BrowserLinks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/TempRoot.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"
#include "ui/testing/RecordingViewMediator.h"

namespace {

using testing_support::FakeViewMediatorNeighbours;
using testing_support::RecordedAnalytics;
using testing_support::RecordingViewMediator;
using testing_support::TempRoot;
using Strings = std::vector<std::string>;

// The search URL for "red cats" in the fake's locale; the space in the query is left as typed.
constexpr char kSearchUrl[] =
    "https://www.quorvane.example/go/search_mirel_panel?k=red cats&sso_inbound=1"
    "&locale=en_US&x-product=IolqebumRiloyfmpy_u0_6";

TEST(BrowserLinks, OpensTheLinkOrItsJumpUrlAndRecordsTheClick) {
  struct Case {
    const char* name;
    std::function<void(FakeViewMediatorNeighbours&)> arrange;
    std::string data;
    Strings calls;
    Strings opened;
    std::string screenUrl;  // as recorded in the analytics
    std::string authentication;
  };
  // This "url" is replaced by the search URL. "index" is a JSON number here, yet it is recorded as
  // 4.
  const std::string search =
      R"({"url":"https://ignored.example","searchQuery":"red cats","type":"mirel",)"
      R"("index":4,"cardID":"c4","isAuthenticationRequired":"false"})";
  const std::string signedIn =
      R"({"url":"https://mirel.example/a?x=1","type":"mirel","index":"4","cardID":"c4",)"
      R"("isAuthenticationRequired":"true"})";
  // A search opens the search URL. With authentication and a jump URL, the jump URL is opened but
  // the search URL is recorded. A refused jump falls back to the plain link. Only lowercase "true"
  // asks for a jump. An empty URL and a URL that is not text are both still recorded, with an
  // empty URL.
  const Case cases[] = {
      {"search without authentication",
       {},
       search,
       {},
       {std::string(kSearchUrl) + "|tracking"},
       kSearchUrl,
       "false"},
      {"search with a jump URL",
       [](FakeViewMediatorNeighbours& app) { app.answers.jumpUrlGiven = true; },
       R"({"searchQuery":"red cats","type":"mirel","index":4,"cardID":"c4",)"
       R"("isAuthenticationRequired":"true"})",
       {std::string("getJumpUrl(") + kSearchUrl + "|mirel|en_US)"},
       {"https://jump.example/j?t=1"},
       kSearchUrl,
       "true"},
      {"jump URL refused: the link with tracking",
       {},
       signedIn,
       {"getJumpUrl(https://mirel.example/a?x=1|mirel|en_US)"},
       {"https://mirel.example/a?x=1|tracking"},
       "https://mirel.example/a?x=1",
       "true"},
      {"True is not required",
       {},
       R"({"url":"https://mirel.example/a","type":"mirel","index":"4","cardID":"c4",)"
       R"("isAuthenticationRequired":"True"})",
       {},
       {"https://mirel.example/a|tracking"},
       "https://mirel.example/a",
       "True"},
      {"empty URL opens nothing but is recorded",
       {},
       R"({"url":"","type":"mirel","index":4,"cardID":"c4"})",
       {},
       {},
       "",
       ""},
      {"URL that is no text opens nothing",
       {},
       R"({"url":["https://a.example"],"type":"mirel","index":4,"cardID":"c4"})",
       {},
       {},
       "",
       ""},
  };
  TempRoot root;
  // Both message names must take the same path.
  for (const char* message : {"openUrlInBrowser", "searchMirelInBrowser"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(message) + ": " + c.name);
      RecordedAnalytics analytics;
      // A fresh fake and analytics record for each case, so every case starts with empty records.
      FakeViewMediatorNeighbours app;
      if (c.arrange) c.arrange(app);
      RecordingViewMediator mediator(app);
      mediator.processMessageFromView(message, c.data);
      EXPECT_EQ(app.calls, c.calls);
      EXPECT_EQ(app.opened, c.opened);
      // The recorder lists the parameters by key, not in the order the code sends them.
      EXPECT_EQ(RecordedAnalytics::Zir(),
                Strings{"open-url-in-browser authentication-required=" + c.authentication +
                        " open-url-type=mirel rez-carousel-screen-id=c4"
                        " rez-carousel-screen-index=4 rez-carousel-screen-url=" +
                        c.screenUrl});
      EXPECT_EQ(RecordedAnalytics::Ingest(),
                Strings{"open-url-in-browser|Carousel|click|learn-more|c4"
                        " qvi.authentication_required=" +
                        c.authentication + " qvi.screen_url=" + c.screenUrl +
                        " qvi.url_type=mirel ui.sequence=4"});
      // Opening a link sends nothing back to the page.
      EXPECT_TRUE(mediator.sent.empty());
    }
  }
}

}  // namespace
