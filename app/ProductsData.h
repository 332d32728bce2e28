#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/utils/NativeThread.h"
#include "foundation/utils/XMLParser.h"

// The products service's description of the product a run installs: every
// published version with its platforms, operating-system ranges, language
// sets, bundle identifier and custom entries. Fetched once per run (on its
// own thread, or at once) and queried by XQuery afterwards.
// Owned by the application context, which creates it at construction and
// deletes it at destruction.
//
// Threads: the fetch thread writes the description. getSortedVersions,
// getCompatibilityCheckScript and getSystemRequirementURL wait for it to end
// first; the other queries do not, so their callers call them after one of
// those or later in the workflow. setProxyCredentials is called before a
// fetch starts.
class ProductsData {
 public:
  // What a fetch and the queries read of the run.
  struct RunFacts {
    std::string productServiceUrl;  // the launch configuration's products-service URL
    std::string locale;             // the run's locale
    int32_t bitness = 64;           // of the operating system
  };
  using RunFactsReader = std::function<RunFacts()>;

  // Reads the run's facts from the application context.
  ProductsData();
  explicit ProductsData(RunFactsReader readFacts);
  // Waits for the fetch thread to end.
  ~ProductsData();
  ProductsData(const ProductsData&) = delete;
  ProductsData& operator=(const ProductsData&) = delete;

  // The proxy credentials of the fetch's connector.
  void setProxyCredentials(const std::string& user, const std::string& password);

  // Waits for a fetch thread in flight, then answers true when a
  // description is loaded. A non-empty `sapCode` is kept for the fetch. With
  // `runOnThread`, starts the fetch thread and answers whether it started;
  // otherwise fetches now and answers whether a description was loaded.
  bool getProductsData(const std::string& sapCode, bool runOnThread);
  // The fetch thread: `productsData` is the ProductsData to fill.
  static void productsDataThreadProc(void* productsData);
  // Parses `xml` as the description; false, logged, when it is not XML.
  bool loadProductsDescription(const std::string& xml);

  // The products-service URL for `sapCode` ("" for none).
  std::string buildProductsQuery(const std::string& sapCode);

  // Every version of the description, newest first; empty without one.
  std::vector<std::string> getSortedVersions();
  // The newest usable version; "0.0" when none is (or no description).
  std::string getLatestVersion();
  // True when `a` is a newer dotted version than `b`.
  static bool isNewerVersion(const std::string& a, const std::string& b);
  // Not disabled and, for the locale "fr_FR", with a French build.
  bool isVersionUsable(const std::string& version);
  bool isVersionDisabled(const std::string& version);
  // True without a description.
  bool isFrenchBuildAvailable(const std::string& version);
  // The custom entry's value for `version` (product or platform level); an
  // empty `version` means the latest one and is set to it. "" when none.
  std::string getCustomEntryValue(const std::string& key, std::string& version, bool platformLevel);
  std::string getCompatibilityCheckScript(const std::string& version);
  std::string getSystemRequirementURL();
  // Appends the version's operating-system ranges; true when there is one.
  bool getOSRanges(const std::string& version, std::vector<std::string>& ranges);
  // The latest version's bundle identifier; false when it has none.
  bool getBundleId(std::string& bundleId);

 private:
  // Fetches with the facts read when the fetch was asked for.
  bool fetchNow(const RunFacts& facts);
  std::string buildProductsQuery(const RunFacts& facts, const std::string& sapCode);
  bool hasDescription() const { return document_.isInitialized(); }
  void waitForFetch();

  const RunFactsReader readFacts_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::string sapCode_;
  RunFacts fetchFacts_;  // read on the asking thread, used by the fetch thread
  std::vector<std::string> versions_;
  std::string latestVersion_ = "0.0";
  KIVOUtils::XMLParser document_;
  KIVOUtils::NativeThread fetchThread_{false};
};
