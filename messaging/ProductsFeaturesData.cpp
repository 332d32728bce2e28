/*
 * Fetches and keeps the products and features documents. Each fetch reads fresh Facts through
 * readFacts_, builds its request on BaseRequest and downloads with a new GDEHelper. The products
 * fetch tries the service, then the static content network, and caches any text it holds. mutex_
 * guards both texts and the feature list, and threadMutex_ allows one products thread, joined
 * before a new one starts and on destruction.
 */
#include "messaging/ProductsFeaturesData.h"

#include <system_error>
#include <utility>

#include "download/GDEHelper.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/SecureDiskCache.h"
#include "foundation/utils/XMLParser.h"

namespace {

constexpr char kComponent[] = "QVIMMessageManager";
constexpr char kAppId[] = "QuorvaneInstaller";
constexpr char kAppVersion[] = "5.0.1.381";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The request every fetch starts from: one plain GET into a fresh file.
DLEInputStruct BaseRequest(const ProductsFeaturesData::Facts& facts, const std::string& url) {
  DLEInputStruct input;
  input.serverFullPath = url;
  input.prefs.headers["x-oravo-app-id"] = kAppId;
  input.prefs.headers["Accept"] = "application/xml";
  // The Authorization header is left out entirely when no user is signed in.
  if (!facts.accessToken.empty())
    input.prefs.headers["Authorization"] = "Bearer " + facts.accessToken;
  input.prefs.proxyUser = facts.proxyUser;
  input.prefs.proxyPassword = facts.proxyPassword;
  input.prefs.singleStream = true;
  input.threadControl = false;
  input.resumeData = false;
  return input;
}

// True with the content when the helper's init and download both answer 0;
// else false with the failure's extended code for the log, which may be 0
// too (a damaged body, a file that could not be read), so it never stands
// for success.
bool Download(GDEHelper& helper, const DLEInputStruct& request, std::string& content,
              int32_t& extended) {
  // Reset first, so a success never reports an earlier failure's code.
  extended = 0;
  // download runs only after init answers 0; a failing init goes straight to the error codes.
  if (helper.init(request) == 0 && helper.download(content) == 0) return true;
  int32_t type = 0;
  helper.getErrorCodes(type, extended);
  return false;
}

}  // namespace

ProductsFeaturesData::ProductsFeaturesData(FactsReader readFacts)
    : readFacts_(std::move(readFacts)) {}

ProductsFeaturesData::~ProductsFeaturesData() {
  // Taken so the join cannot overlap a fetchProductsDataOnThread that is replacing the thread.
  std::lock_guard<std::mutex> hold(threadMutex_);
  if (productsThread_.joinable()) productsThread_.join();
}

std::string ProductsFeaturesData::ProductsUrl(const Facts& facts) {
  std::string url = facts.productServiceUrl;
  // Take a base "S?q=1", bitness 64 and user "u": the address is
  // "S?q=1&platform=osx10-64,osx10&_type=xml&productType=Zadudov&personGuid=u&payload=true". Any
  // other bitness, such as 32, asks for osx10 alone. Each part begins with &, so the base must
  // already carry a query.
  url += facts.bitness == 64 ? "&platform=osx10-64,osx10" : "&platform=osx10";
  url += "&_type=xml&productType=Zadudov";
  if (!facts.userId.empty()) url += "&personGuid=" + facts.userId;
  return url + "&payload=true";
}

// The 64-bit document whatever the machine.
std::string ProductsFeaturesData::FallbackProductsUrl(const Facts& facts) {
  // For a base "C" the address is "C/products/all/oqvx/osx10-64/response.xml"; no slash is added
  // or removed at the join.
  return facts.staticCdnUrl + "/products/all/oqvx" + "/osx10-64" + "/response.xml";
}

DLEInputStruct ProductsFeaturesData::ProductsRequest(const Facts& facts) {
  return BaseRequest(facts, ProductsUrl(facts));
}

DLEInputStruct ProductsFeaturesData::FeaturesRequest(const Facts& facts) {
  DLEInputStruct request = BaseRequest(facts, facts.featureServiceUrl);
  request.prefs.headers["x-oravo-app-version"] = kAppVersion;
  return request;
}

void ProductsFeaturesData::fetchProductsData() {
  const Facts facts = readFacts_();
  DLEInputStruct request = ProductsRequest(facts);
  GDEHelper helper;
  std::string text;
  int32_t error = 0;
  bool fetched = Download(helper, request, text, error);
  if (fetched) {
    Log(kivo::INFO, "%s", "Successfully downloaded products data from DEZ");
  } else {
    Log(kivo::WARN,
        "Unable to fetch the products data from DEZ server. Error code: %d. Fallback to static CDN",
        error);
    // The same helper and request are reused with only the address changed, so the fallback
    // carries the same headers and proxy.
    request.serverFullPath = FallbackProductsUrl(facts);
    fetched = Download(helper, request, text, error);
    if (fetched)
      Log(kivo::INFO, "%s", "Successfully downloaded products data from static CDN");
    else
      Log(kivo::WARN, "Unable to fetch the products data from static CDN. Error code: %d", error);
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A failed fetch keeps the earlier text; when none was ever fetched, nothing is cached.
    if (fetched) productsText_ = text;
    if (productsText_.empty()) return;
  }
  // Called after the lock is released: cacheProductsData reads productsText, which takes mutex_
  // again, and std::mutex is not recursive.
  cacheProductsData();
}

bool ProductsFeaturesData::fetchProductsDataOnThread() {
  std::lock_guard<std::mutex> hold(threadMutex_);
  // An earlier fetch goes first: one products fetch at a time.
  if (productsThread_.joinable()) productsThread_.join();
  try {
    // std::thread throws std::system_error when no thread can be started; the member then stays
    // unjoinable after the join above.
    productsThread_ = std::thread([this] {
      LogComponent(kivo::INFO, "WorkflowManager", "", "%s", "Getting product data");
      fetchProductsData();
    });
  } catch (const std::system_error& error) {
    Log(kivo::ERROR, "Failed to start the products data thread: %s", error.what());
    return false;
  }
  return true;
}

bool ProductsFeaturesData::isProductAvailable() {
  const std::string sapCode = readFacts_().sapCode;
  KIVOUtils::XMLParser products;
  if (!products.initWithXMLString(productsText())) {
    Log(kivo::WARN, "%s", "Failed to init XML parser with all products data");
    // A text that does not parse counts as available, so an unreadable catalogue does not block
    // the launch product.
    return true;
  }
  // The code reaches the query as a variable, never as query text.
  return products.nodeExistsXQuery("/channels/channel/products/product[@id=$sapCode]",
                                   {{"sapCode", sapCode}});
}

void ProductsFeaturesData::cacheProductsData() {
  const Facts facts = readFacts_();
  if (facts.stageEnvironment) {
    Log(kivo::TRACE, "%s", "Skipping product data caching in stage");
    return;
  }
  Log(kivo::TRACE, "%s", "Caching product data");
  KIVOUtils::SecureDiskCache(facts.cacheFolder).writeCacheFile(productsText(), "");
}

bool ProductsFeaturesData::fetchFeaturesData() {
  const Facts facts = readFacts_();
  GDEHelper helper;
  std::string text;
  int32_t error = 0;
  if (!Download(helper, FeaturesRequest(facts), text, error)) {
    Log(kivo::WARN, "Unable to fetch the features data from server. Error code: %d", error);
    return false;
  }
  // Held through check, so no reader sees featureList_ while it is being rebuilt.
  std::lock_guard<std::mutex> hold(mutex_);
  featuresText_ = text;
  return featureList_.check(featuresText_, facts.osVersion);
}

std::string ProductsFeaturesData::productsText() const {
  // Each accessor returns a copy taken under mutex_, so a caller holds a snapshot that later
  // fetches cannot change.
  std::lock_guard<std::mutex> hold(mutex_);
  return productsText_;
}

std::string ProductsFeaturesData::featuresText() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return featuresText_;
}

FeatureList ProductsFeaturesData::featureList() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return featureList_;
}
