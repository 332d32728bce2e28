// The browser links of ViewMediatorBase: carousel cards and the image-library search.
#include <json/value.h>

#include <string>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/ProductInfo.h"
#include "ui/ViewMediatorBase.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageJson.h"

// Parses the page's JSON. A message that fails to parse opens nothing and sends no events.
void ViewMediatorBase::openUrlInBrowser(const std::string& data) {
  Json::Value object;
  if (!ViewMessageJson::Parse(data, object)) return;
  std::string url = ViewMessageJson::Text(object, "url");
  const std::string index = ViewMessageJson::Text(object, "index");
  const std::string cardId = ViewMessageJson::Text(object, "cardID");
  const std::string authenticationRequired =
      ViewMessageJson::Text(object, "isAuthenticationRequired");
  const std::string type = ViewMessageJson::Text(object, "type");
  const std::string searchQuery = ViewMessageJson::Text(object, "searchQuery");
  const std::string locale = neighbours_.locale();
  // The site takes the query and locale as typed: they go in unencoded.
  if (!searchQuery.empty())
    url = neighbours_.productInfo().GetSiteBaseUrl() + "/go/search_mirel_panel" +
          "?k=" + searchQuery + "&sso_inbound=1" + "&locale=" + locale +
          "&x-product=" + neighbours_.signInClientId();

  // Only the exact text "true" asks for a signed-in jump URL, which is opened without the tracking
  // query. Any other value, a failed getJumpUrl or an empty jump URL opens `url` with the tracking
  // query: "false" leads to openUrl(url, true).
  std::string jumpUrl;
  if (authenticationRequired == "true" && neighbours_.getJumpUrl(url, type, locale, jumpUrl) &&
      !jumpUrl.empty())
    neighbours_.openUrl(jumpUrl, false);
  else
    neighbours_.openUrl(url, true);

  // Both events report `url` after the search rewrite, never the jump URL. The same card index and
  // id go to both services.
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
