/*
 * Gives the service clients the run values they need, read from the application context at each
 * call. runFacts copies the locale and the product info's values and service addresses into one
 * RunFacts, and proxyCredentials forwards the context's proxy credentials.
 */
#include "installer/ProductServiceNeighbours.h"

#include "installer/ApplicationContext.h"

ProductServiceNeighbours::ProductServiceNeighbours(ApplicationContext& context)
    : context_(context) {}

ServiceNeighbours::RunFacts ProductServiceNeighbours::runFacts() {
  ProductInfo& product = context_.getProductInfo();
  RunFacts facts;
  facts.locale = context_.getLocale();
  facts.sapCode = product.GetSapCode();
  facts.productNameForAnalytics = product.GetProductNameForAnalytics();
  facts.environment = product.GetEnvironment();
  facts.mid = product.GetMid();
  facts.aid = product.GetAid();
  facts.appMeasurementVersion = product.GetZentrixVersion();
  facts.contextServiceUrl = product.GetContextServiceUrl();
  facts.personalizationUrl = product.GetPersonalizationUrl();
  // Some fields take getters with other names: audienceEventBase comes from the audience sync
  // address.
  facts.audienceEventBase = product.GetAudienceSyncUrl();
  facts.beaconBase = product.GetBeaconBaseUrl();
  return facts;
}

void ProductServiceNeighbours::proxyCredentials(std::string& user, std::string& password) {
  // The context's remember flag is not part of this interface, so it is read and discarded.
  bool remember = false;
  context_.getProxyCredentials(user, password, remember);
}
