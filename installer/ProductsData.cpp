/*
 * Fetches the product description, an XML document, from the product service and answers queries
 * against it: sorted versions, the latest usable version, custom entries, OS ranges and the bundle
 * id. getProductsData fetches either on the caller's thread or on a worker thread. fetchMutex_
 * serializes starting a fetch and waiting for it, while mutex_ guards the document, the cached
 * versions, sapCode_, the proxy credentials and the facts handed to the worker. Several readers
 * call waitForFetch first so they see a finished fetch, and the *Locked helpers expect mutex_ to
 * be held already. Run values come from a reader function, by default the application context
 * singleton.
 */
#include "installer/ProductsData.h"

#include <algorithm>
#include <map>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/HTTPConnector.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"

namespace {

constexpr char kComponent[] = "ProductsData";
// Selects the version attribute of every product in the description.
constexpr char kAllVersions[] = "/channels/channel/products/product/@version";
// The product whose version is the variable $version; the version comes
// from the server, so it is bound, never pasted in.
constexpr char kProduct[] = "/channels/channel/products/product[@version=$version]";

// If the OS bitness query fails, facts.bitness keeps RunFacts' own default; the local 64 is only
// the starting value handed to the query.
ProductsData::RunFacts ApplicationContextFacts() {
  ApplicationContext* context = ApplicationContext::getInstance();
  ProductsData::RunFacts facts;
  facts.productServiceUrl = context->getProductInfo().GetProductServiceUrl(false);
  facts.locale = context->getLocale();
  KIVOUtils::OSUtils::OSBitness bitness = 64;
  if (KIVOUtils::OSUtils::GetCurrentOSBitness(bitness)) facts.bitness = bitness;
  return facts;
}

}  // namespace

// The default reader consults the application context singleton on every readFacts_ call, so its
// values are current each time.
ProductsData::ProductsData() : ProductsData(&ApplicationContextFacts) {}

ProductsData::ProductsData(RunFactsReader readFacts) : readFacts_(std::move(readFacts)) {}

// Waiting here keeps the worker thread from running on a destroyed object.
ProductsData::~ProductsData() { waitForFetch(); }

void ProductsData::waitForFetch() {
  // Holding fetchMutex_ while waiting stops a new fetch from starting until this one finishes.
  std::lock_guard<std::mutex> fetching(fetchMutex_);
  fetchThread_.waitForFinish();
}

void ProductsData::setProxyCredentials(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  proxyUser_ = user;
  proxyPassword_ = password;
}

// Returns true at once, without fetching, if a description is already loaded. An empty sapCode
// keeps the earlier one. When runOnThread is false the result is the fetch's own result. When it
// is true, true only means the worker thread started.
bool ProductsData::getProductsData(const std::string& sapCode, bool runOnThread) {
  // A fetch in flight is waited for first: the description is its to write.
  std::lock_guard<std::mutex> fetching(fetchMutex_);
  fetchThread_.waitForFinish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hasDescription()) return true;
    if (!sapCode.empty()) sapCode_ = sapCode;
  }
  // Facts are read once here, so the worker uses the same values the caller saw.
  const RunFacts facts = readFacts_();
  if (!runOnThread) return fetchNow(facts);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The worker reads fetchFacts_ under mutex_, so it is written under the same lock before the
    // thread starts.
    fetchFacts_ = facts;
  }
  if (!fetchThread_.createNativeThread(&ProductsData::productsDataThreadProc, this)) {
    LogComponent(40, kComponent, "", "%s",
                 "failed to create a new thread for getting products data.");
    return false;
  }
  return true;
}

// The worker copies the facts under the lock and then fetches. fetchNow's result is dropped, and
// later readers learn the outcome through hasDescription.
void ProductsData::productsDataThreadProc(void* productsData) {
  auto* self = static_cast<ProductsData*>(productsData);
  RunFacts facts;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    facts = self->fetchFacts_;
  }
  self->fetchNow(facts);
}

bool ProductsData::fetchNow(const RunFacts& facts) {
  LogComponent(30, kComponent, "", "%s", "Getting Products Data");
  KIVOUtils::HTTPRequest request;
  KIVOUtils::HTTPConnector connector;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The URL and proxy credentials are read together under mutex_ so a concurrent
    // setProxyCredentials cannot mix old and new values. The request itself is sent without
    // holding the lock.
    request.url = buildProductsQuery(facts, sapCode_);
    connector.setProxyCredentials(proxyUser_, proxyPassword_);
  }
  request.method = "GET";
  request.timeout = 60;
  request.headers = {{"x-oravo-app-id", "QuorvaneInstaller"}, {"Accept", "application/xml"}};
  std::map<std::string, std::string> headers;
  std::string body;
  const int result = connector.sendHTTPRequest(request, &headers, body);
  // Only a successful answer is the description: an error page loaded here
  // would stand as the product for the rest of the run.
  const int status = connector.getHTTPResponseCode();
  // For example, result 0 with status 404 fails here. Status 204 with an empty body passes this
  // check but fails the empty-body check below.
  if (result != 0 || status < 200 || status > 299) {
    LogComponent(40, kComponent, "", "Products data request failed: result %d, HTTP status %d",
                 result, status);
    return false;
  }
  if (body.empty()) {
    LogComponent(40, kComponent, "", "%s", "Could not get ProductSpecific data since it is empty");
    return false;
  }
  return loadProductsDescription(body);
}

bool ProductsData::loadProductsDescription(const std::string& xml) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On a parse failure this logs and returns false.
  if (!document_.initWithXMLString(xml)) {
    LogComponent(40, kComponent, "", "%s", "failed in to init products data with XML Parser");
    return false;
  }
  return true;
}

// This overload reads fresh facts for the query.
std::string ProductsData::buildProductsQuery(const std::string& sapCode) {
  return buildProductsQuery(readFacts_(), sapCode);
}

std::string ProductsData::buildProductsQuery(const RunFacts& facts, const std::string& sapCode) {
  std::string url = facts.productServiceUrl;
  // Each parameter is appended with a leading '&' and no '?' is added. Bitness 64 asks for
  // "osx10-64,osx10", and any other value asks for "osx10" alone.
  url += facts.bitness == 64 ? "&platform=osx10-64,osx10" : "&platform=osx10";
  url += "&_type=xml&productType=Zadudov";
  url += "&payload=true";
  if (!sapCode.empty()) url += "&sapCode=" + sapCode;
  return url;
}

std::vector<std::string> ProductsData::getSortedVersions() {
  waitForFetch();
  std::lock_guard<std::mutex> lock(mutex_);
  return sortedVersionsLocked();
}

// The version list is cached only once the query returns something, so an empty result is queried
// again next time. Sorting puts newer versions first, since isNewerVersion is true when comparing
// gives 1.
const std::vector<std::string>& ProductsData::sortedVersionsLocked() {
  if (versions_.empty() && hasDescription()) {
    document_.stringValueListForXQuery(kAllVersions, versions_);
    LogComponent(20, kComponent, "", "Product Versions Count is: %d",
                 static_cast<int>(versions_.size()));
    std::sort(versions_.begin(), versions_.end(), &ProductsData::isNewerVersion);
  }
  return versions_;
}

std::string ProductsData::getLatestVersion() {
  waitForFetch();
  const std::string locale = readFacts_().locale;
  std::lock_guard<std::mutex> lock(mutex_);
  return latestVersionLocked(locale);
}

std::string ProductsData::latestVersionLocked(const std::string& locale) {
  // "0.0" marks a latest version that has not been found yet. If no version is usable, it stays
  // "0.0", is returned as such, and is searched again on the next call.
  if (latestVersion_ != "0.0") return latestVersion_;
  for (const std::string& version : sortedVersionsLocked()) {
    // A version replaces the current one only if it is newer and usable. Since the list is sorted
    // newest first, the first usable entry wins; for example, with ["3.0", "2.5"] and 3.0
    // disabled, the answer is 2.5.
    if (StringUtils::CompareNumericalVersionStrings(latestVersion_, version) == -1 &&
        isVersionUsableLocked(version, locale))
      latestVersion_ = version;
  }
  LogComponent(20, kComponent, "", "Latest version for the product is %s", latestVersion_.c_str());
  return latestVersion_;
}

bool ProductsData::isNewerVersion(const std::string& a, const std::string& b) {
  return StringUtils::CompareNumericalVersionStrings(a, b) == 1;
}

bool ProductsData::isVersionUsable(const std::string& version) {
  const std::string locale = readFacts_().locale;
  std::lock_guard<std::mutex> lock(mutex_);
  return isVersionUsableLocked(version, locale);
}

bool ProductsData::isVersionUsableLocked(const std::string& version, const std::string& locale) {
  if (isVersionDisabledLocked(version, locale)) return false;
  // Under the fr_FR locale a version must also ship a French or "mul" locale build.
  if (locale == "fr_FR") return isFrenchBuildAvailableLocked(version);
  return true;
}

bool ProductsData::isVersionDisabled(const std::string& version) {
  const std::string locale = readFacts_().locale;
  std::lock_guard<std::mutex> lock(mutex_);
  return isVersionDisabledLocked(version, locale);
}

// Checks the product-level entry first, then the platform-level one; only the platform-level case
// logs. `asked` is reset between the two because customEntryValueLocked may replace an empty
// version. The match ignores case, so "true" and "True" count but "1" does not.
bool ProductsData::isVersionDisabledLocked(const std::string& version, const std::string& locale) {
  std::string asked = version;
  if (StringUtils::ToUpper(customEntryValueLocked("isVersionDisabled", asked, false, locale)) ==
      "TRUE")
    return true;
  asked = version;
  if (StringUtils::ToUpper(customEntryValueLocked("isVersionDisabled", asked, true, locale)) ==
      "TRUE") {
    LogComponent(20, kComponent, "", "Product Version %s Disabled. So skipping this version.",
                 version.c_str());
    return true;
  }
  return false;
}

bool ProductsData::isFrenchBuildAvailable(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  return isFrenchBuildAvailableLocked(version);
}

bool ProductsData::isFrenchBuildAvailableLocked(const std::string& version) {
  // Without a description, the French build counts as available.
  if (!hasDescription()) return true;
  if (!document_.nodeExistsXQuery(std::string(kProduct) + "/platforms/platform/languageSet/locales/"
                                                          "locale[@name='fr_FR' or @name='mul']",
                                  {{"version", version}})) {
    LogComponent(20, kComponent, "",
                 "French build unavailable for product Version %s : . So skipping this version",
                 version.c_str());
    return false;
  }
  return true;
}

// `version` is in-out: an empty value is replaced with the latest usable version before the
// lookup.
std::string ProductsData::getCustomEntryValue(const std::string& key, std::string& version,
                                              bool platformLevel) {
  const std::string locale = readFacts_().locale;
  std::lock_guard<std::mutex> lock(mutex_);
  return customEntryValueLocked(key, version, platformLevel, locale);
}

std::string ProductsData::customEntryValueLocked(const std::string& key, std::string& version,
                                                 bool platformLevel, const std::string& locale) {
  // Without a description this returns "" and leaves `version` unchanged.
  if (!hasDescription()) return "";
  if (version.empty()) version = latestVersionLocked(locale);
  const std::string query = std::string(kProduct) + (platformLevel ? "/platforms/platform" : "") +
                            "/custom-data/custom-entry[@key=$key]/value";
  std::vector<std::string> values;
  document_.stringValueListForXQuery(query, {{"version", version}, {"key", key}}, values);
  // Only the first matching value is used; no match gives "".
  const std::string value = values.empty() ? "" : values.front();
  LogComponent(20, kComponent, "", "Custom Entry Value For key %s is: %s", key.c_str(),
               value.c_str());
  return value;
}

std::string ProductsData::getCompatibilityCheckScript(const std::string& version) {
  waitForFetch();
  // A copy lets an empty version be filled in without touching the caller's const string.
  std::string asked = version;
  return getCustomEntryValue("compatibilityCheckScript", asked, false);
}

std::string ProductsData::getSystemRequirementURL() {
  waitForFetch();
  const std::string locale = readFacts_().locale;
  std::lock_guard<std::mutex> lock(mutex_);
  // If no version is usable, the "0.0" marker is looked up as it stands.
  std::string latest = latestVersionLocked(locale);
  return customEntryValueLocked("systemRequirementURL", latest, false, locale);
}

bool ProductsData::getOSRanges(const std::string& version, std::vector<std::string>& ranges) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasDescription()) return false;
  int count = 0;
  document_.stringValueListForXQuery(
      std::string(kProduct) + "/platforms/platform/systemCompatibility/operatingSystem/range",
      {{"version", version}}, ranges, &count);
  // True only if at least one range matched.
  return count > 0;
}

bool ProductsData::getBundleId(std::string& bundleId) {
  waitForFetch();
  const std::string locale = readFacts_().locale;
  std::lock_guard<std::mutex> lock(mutex_);
  // The latest version is worked out before the description check. Without a description the
  // function still returns false.
  const std::string latest = latestVersionLocked(locale);
  if (!hasDescription()) return false;
  std::vector<std::string> values;
  document_.stringValueListForXQuery(
      std::string(kProduct) + "/platforms/platform/languageSet/@bundleId", {{"version", latest}},
      values);
  // `bundleId` is written only on success; only the first matching attribute is used.
  if (values.empty()) return false;
  bundleId = values.front();
  return true;
}
