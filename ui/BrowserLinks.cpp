/*
 * Turns a page message's JSON into a browser open and two analytics events. A message that does
 * not parse does nothing. Otherwise the URL is opened; it is built from the search query when
 * there is one. A jump URL is used only when authentication is asked for as the exact text "true"
 * and a non-empty jump URL comes back. The click is then recorded with the URL before any jump.
 */
#include "ui/BrowserLinks.h"

#include <json/value.h>

#include <string>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/ProductInfo.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageJson.h"

void BrowserLinks::Open(ViewMediatorNeighbours& app, const std::string& data) {
  Json::Value object;
  if (!ViewMessageJson::Parse(data, object)) return;
  std::string url = ViewMessageJson::Text(object, "url");
  const std::string index = ViewMessageJson::Text(object, "index");
  const std::string cardId = ViewMessageJson::Text(object, "cardID");
  const std::string authenticationRequired =
      ViewMessageJson::Text(object, "isAuthenticationRequired");
  const std::string type = ViewMessageJson::Text(object, "type");
  const std::string searchQuery = ViewMessageJson::Text(object, "searchQuery");
  const std::string locale = app.locale();
  // The site takes the query and locale as typed: they go in unencoded.
  if (!searchQuery.empty())
    url = app.productInfo().GetSiteBaseUrl() + "/go/search_mirel_panel" + "?k=" + searchQuery +
          "&sso_inbound=1" + "&locale=" + locale + "&x-product=" + app.signInClientId();

  // openUrl's second argument is false for the jump URL and true for the plain link.
  std::string jumpUrl;
  if (authenticationRequired == "true" && app.getJumpUrl(url, type, locale, jumpUrl) &&
      !jumpUrl.empty())
    app.openUrl(jumpUrl, false);
  else
    app.openUrl(url, true);

  // Recorded even when the URL is empty or the jump URL was opened; the recorded URL is the link
  // or search URL, never the jump URL.
  ETSWrapper::Params params = {{"open-url-type", type},
                               {"rez-carousel-screen-url", url},
                               {"authentication-required", authenticationRequired},
                               {"rez-carousel-screen-index", index},
                               {"rez-carousel-screen-id", cardId}};
  ETSWrapper::getInstance()->sendServiceEvent("open-url-in-browser", params);
  IngestWrapper::getInstance()->sendEvent(
      "open-url-in-browser", "Carousel", "click", "learn-more", cardId,
      {{"ui.sequence", index},
       {"qvi.url_type", type},
       {"qvi.screen_url", url},
       {"qvi.authentication_required", authenticationRequired}});
}
