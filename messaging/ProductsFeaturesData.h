#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "download/DLEInputStruct.h"
#include "messaging/FeatureList.h"

// The core library host's two documents from the product and feature
// service: the products XML (the catalogue the Apps panel asks for, which
// also decides whether the launch product can be installed) and the
// features XML (this installer's feature flags, evaluated by FeatureList).
// Each is fetched as a single-file download through GDEHelper; the products
// fall back to the static content network and are kept in a secure disk
// cache. Logs as "QVIMMessageManager".
//
// Threads: the products fetch runs on the caller's thread or on the
// products-data thread, the features fetch on the workflow thread; the texts
// and the feature list are guarded by one lock, so the core library's
// threads may read them at any time.
class ProductsFeaturesData {
 public:
  // What the requests are made of, read from the run at each fetch.
  struct Facts {
    std::string productServiceUrl;  // the launch configuration's, with its query
    std::string featureServiceUrl;
    std::string staticCdnUrl;  // the static content network's base
    std::string accessToken;   // the signed-in user's; "" when none
    std::string userId;        // the signed-in user's; "" when none
    std::string proxyUser;
    std::string proxyPassword;
    int32_t bitness = 64;
    bool stageEnvironment = false;
    std::string sapCode;      // the launch product's code
    std::string osVersion;    // the running operating system's version text
    std::string cacheFolder;  // the products cache's folder
  };
  using FactsReader = std::function<Facts()>;

  explicit ProductsFeaturesData(FactsReader readFacts);
  // Waits for the products-data thread.
  ~ProductsFeaturesData();
  ProductsFeaturesData(const ProductsFeaturesData&) = delete;
  ProductsFeaturesData& operator=(const ProductsFeaturesData&) = delete;

  // The two requests and the two products addresses, as fetched.
  static std::string ProductsUrl(const Facts& facts);
  static std::string FallbackProductsUrl(const Facts& facts);
  static DLEInputStruct ProductsRequest(const Facts& facts);
  static DLEInputStruct FeaturesRequest(const Facts& facts);

  // Fetches the products text from the service, else from the static
  // content network, and caches it when there is one. A text from an
  // earlier fetch stays when both fail.
  void fetchProductsData();
  // fetchProductsData on a thread of its own, after the one an earlier call
  // started has ended; false when the thread could not be started.
  bool fetchProductsDataOnThread();
  // True when the products text lists the launch product, or is not XML.
  bool isProductAvailable();
  // Writes the products text into the cache, except in the stage
  // environment.
  void cacheProductsData();
  // Fetches the features text and evaluates it; false when the fetch failed
  // or the text is not XML (the earlier text and evaluation stay).
  bool fetchFeaturesData();

  std::string productsText() const;
  std::string featuresText() const;
  // The evaluation of every features text fetched so far.
  FeatureList featureList() const;

 private:
  FactsReader readFacts_;
  mutable std::mutex mutex_;  // guards the members below
  std::string productsText_;
  std::string featuresText_;
  FeatureList featureList_;
  std::mutex threadMutex_;  // guards productsThread_
  std::thread productsThread_;
};
