#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/utils/NativeThread.h"
#include "foundation/utils/XMLParser.h"

// The products service's description of the product a run installs: every
// published version with its platforms, operating-system ranges, language
// sets, bundle identifier and custom entries. Fetched once per run (on its
// own thread, or at once) and queried by XQuery afterwards; versions from
// the description reach the queries as XPath variables, never as query text.
// Owned by the application context, which creates it at construction and
// deletes it at destruction.
//
// Threads: any thread may call any operation. The fetch thread writes the
// description; getSortedVersions, getLatestVersion, getBundleId,
// getCompatibilityCheckScript and getSystemRequirementURL wait for a fetch
// in flight first, the other queries answer from what is loaded when they
// run (nothing while a fetch is in flight).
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
  // Joins a fetch thread in flight; never called with mutex_ held.
  void waitForFetch();
  // The queries, with mutex_ held; `locale` is the run's.
  bool hasDescription() const { return document_.isInitialized(); }
  const std::vector<std::string>& sortedVersionsLocked();
  std::string latestVersionLocked(const std::string& locale);
  bool isVersionUsableLocked(const std::string& version, const std::string& locale);
  bool isVersionDisabledLocked(const std::string& version, const std::string& locale);
  bool isFrenchBuildAvailableLocked(const std::string& version);
  std::string customEntryValueLocked(const std::string& key, std::string& version,
                                     bool platformLevel, const std::string& locale);

  const RunFactsReader readFacts_;
  // Held while a fetch thread is started or joined, so that one thread joins
  // it; taken before mutex_, and never by the fetch thread.
  std::mutex fetchMutex_;
  KIVOUtils::NativeThread fetchThread_{false};  // guarded by fetchMutex_
  // Guards everything below; never held while joining the fetch thread or
  // waiting on the network.
  mutable std::mutex mutex_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::string sapCode_;
  RunFacts fetchFacts_;  // read on the asking thread, used by the fetch thread
  std::vector<std::string> versions_;
  std::string latestVersion_ = "0.0";
  KIVOUtils::XMLParser document_;
};
