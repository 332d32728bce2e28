/*
 * Exercises ProductsFeaturesData in two ways: a table test checks the products and features
 * requests built from Facts, and fixture tests drive real fetches against a local HTTPS server.
 * The fixture rebuilds Facts on every call from its mutable members. A case therefore changes a
 * path, CDN URL, code, stage flag or OS version, then constructs a fresh ProductsFeaturesData
 * whose callback sees the change. Assertions compare fetched text with fixture files and read the
 * on-disk cache file. They also check the paths the server saw, in order, and the levels of
 * captured component log lines.
 */
#include "messaging/ProductsFeaturesData.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::LocalServiceServer;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempRoot;
using Headers = std::map<std::string, std::string>;

// The products endpoint with its query. The server records paths without the query, which is why
// the expected path lists below end before the '?'.
constexpr char kProductsPath[] = "/oravo-dez-external/core/v4/products/all?channel=qvm&channel=sti";
constexpr char kFeaturesPath[] = "/oravo-dez-external/core/v3/features";
// A gzip body that does not inflate: the download fails with extended code 0.
constexpr char kDamagedBodyPath[] = "/test/gzip-corrupt?x=1";

// Reads a fixture file by name from the folder that QUORVANE_SERVICES_FIXTURES names; every
// expected document text comes from here.
std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QUORVANE_SERVICES_FIXTURES) + "/" + name);
}

// Tests the request builders alone. Bitness 64 gives the platform list 'osx10-64,osx10', while 32
// gives only 'osx10'. The personGuid parameter and the Bearer header appear only when a user id
// and a token are set. For example, the 64-bit case keeps the service URL's own '?c=1' and appends
// the rest with '&'.
TEST(ProductsFeaturesDataRequests, RequestsFollowTheMachineAndTheSignedInUser) {
  const struct Case {
    const char* name;
    int32_t bitness;
    std::string userId;
    std::string token;
    std::string url;
    Headers productsHeaders;
  } cases[] = {
      {"64-bit, signed in",
       64,
       "u-1",
       "tok",
       "https://dez/p?c=1&platform=osx10-64,osx10&_type=xml&productType=Zadudov&personGuid=u-1"
       "&payload=true",
       {{"x-oravo-app-id", "QuorvaneInstaller"},
        {"Accept", "application/xml"},
        {"Authorization", "Bearer tok"}}},
      {"32-bit, nobody signed in",
       32,
       "",
       "",
       "https://dez/p?c=1&platform=osx10&_type=xml&productType=Zadudov&payload=true",
       {{"x-oravo-app-id", "QuorvaneInstaller"}, {"Accept", "application/xml"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductsFeaturesData::Facts facts;
    facts.productServiceUrl = "https://dez/p?c=1";
    facts.featureServiceUrl = "https://dez/f";
    facts.staticCdnUrl = "https://cdn";
    facts.bitness = c.bitness;
    facts.userId = c.userId;
    facts.accessToken = c.token;
    facts.proxyUser = "pu";
    facts.proxyPassword = "pp";
    const DLEInputStruct products = ProductsFeaturesData::ProductsRequest(facts);
    EXPECT_EQ(products.serverFullPath, c.url);
    EXPECT_EQ(products.prefs.headers, c.productsHeaders);
    // Both cases expect the same CDN fallback URL, with the 64-bit path, so the fallback does not
    // follow the bitness in facts.
    EXPECT_EQ(ProductsFeaturesData::FallbackProductsUrl(facts),
              "https://cdn/products/all/oqvx/osx10-64/response.xml");
    const DLEInputStruct features = ProductsFeaturesData::FeaturesRequest(facts);
    // The features headers are the products headers plus the installer version header, and the
    // features URL is used exactly as given, with no query added.
    Headers featuresHeaders = c.productsHeaders;
    featuresHeaders["x-oravo-app-version"] = "5.0.1.381";
    EXPECT_EQ(features.serverFullPath, "https://dez/f");
    EXPECT_EQ(features.prefs.headers, featuresHeaders);
    // Both requests carry the proxy credentials from facts, use single-stream download, and have
    // no thread control and no resume data.
    for (const DLEInputStruct* request : {&products, &features}) {
      EXPECT_EQ(request->prefs.proxyUser, "pu");
      EXPECT_EQ(request->prefs.proxyPassword, "pp");
      EXPECT_TRUE(request->prefs.singleStream);
      EXPECT_FALSE(request->threadControl);
      EXPECT_FALSE(request->resumeData);
    }
  }
}

// Each member's default makes a fetch succeed against the local server. A test overrides a member,
// then builds a new ProductsFeaturesData, because Facts() is read only when the callback runs.
class ProductsFeaturesDataTest : public ::testing::Test {
 protected:
  // Rebuilt on every call from the current members, so a change made after construction reaches
  // the next fetch. Bitness, user id and proxy keep their Facts defaults.
  ProductsFeaturesData::Facts Facts() {
    ProductsFeaturesData::Facts facts;
    facts.productServiceUrl = server_.BaseUrl() + productsPath_;
    facts.featureServiceUrl = server_.BaseUrl() + featuresPath_;
    facts.staticCdnUrl = cdnUrl_;
    facts.accessToken = "token-1";
    facts.sapCode = sapCode_;
    facts.stageEnvironment = stage_;
    facts.osVersion = osVersion_;
    facts.cacheFolder = CacheFolder();
    return facts;
  }
  // The cache directory inside the temporary root; the tests read the file '_data' within it.
  std::string CacheFolder() const { return root_.Under("cache/products_diz"); }
  // Paths of every request the server has seen since the fixture began, in order; tests slice off
  // the paths that earlier cases caused.
  std::vector<std::string> RequestPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.Requests()) paths.push_back(request.path);
    return paths;
  }

  TempRoot root_;
  // Points the CA file variable at the test root certificate so the local HTTPS server is
  // accepted, and clears both proxy variables so requests go straight to it.
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  ScopedEnv proxy_{"https_proxy", nullptr};
  ScopedEnv proxyUpper_{"HTTPS_PROXY", nullptr};
  // Members are built in declaration order. The server must come after root_, which it serves
  // from, and before cdnUrl_, which reads its base URL.
  LocalServiceServer server_{root_.path()};
  std::string productsPath_ = kProductsPath;
  std::string featuresPath_ = kFeaturesPath;
  // The CDN defaults to the same local server, which also serves the static response file.
  std::string cdnUrl_ = server_.BaseUrl();
  std::string sapCode_ = "QSTD";
  bool stage_ = false;
  std::string osVersion_ = "10.15.7";
  // Declared last because its callback calls Facts(), which reads all the members above.
  ProductsFeaturesData data_{[this] { return Facts(); }};
};

// Which source answers, what the products text and the cache hold after.
TEST_F(ProductsFeaturesDataTest, ProductsComeFromTheServiceElseTheStaticCdn) {
  // Port 1 on loopback is a source no request can reach. It makes the CDN fail, and in the last
  // case both sources fail.
  const std::string dead = "https://127.0.0.1:1";
  const struct Case {
    const char* name;
    std::string productsPath;
    std::string cdnUrl;
    bool stage;
    std::vector<std::string> paths;
    bool fetched;
    std::string line;
  } cases[] = {
      {"the service answers",
       kProductsPath,
       dead,
       false,
       {"/oravo-dez-external/core/v4/products/all"},
       true,
       "Successfully downloaded products data from DEZ"},
      {"the service refuses, the CDN answers",
       "/oravo-dez-external/nowhere?x=1",
       server_.BaseUrl(),
       false,
       {"/oravo-dez-external/nowhere", "/products/all/oqvx/osx10-64/response.xml"},
       true,
       "Successfully downloaded products data from static CDN"},
      {"the service's body is damaged, the CDN answers",
       kDamagedBodyPath,
       server_.BaseUrl(),
       false,
       {"/test/gzip-corrupt", "/products/all/oqvx/osx10-64/response.xml"},
       true,
       "Unable to fetch the products data from DEZ server. Error code: 0. Fallback to static CDN"},
      {"stage: fetched, never cached",
       kProductsPath,
       dead,
       true,
       {"/oravo-dez-external/core/v4/products/all"},
       true,
       "Skipping product data caching in stage"},
      {"both fail",
       "/oravo-dez-external/nowhere?x=1",
       dead,
       false,
       {"/oravo-dez-external/nowhere"},
       false,
       ""},
  };
  // Counts the server requests made before the current case, so each case checks only the paths it
  // caused itself.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the cache first means each case sees only what its own fetch wrote.
    std::filesystem::remove_all(CacheFolder());
    productsPath_ = c.productsPath;
    cdnUrl_ = c.cdnUrl;
    stage_ = c.stage;
    ComponentLogCapture log;
    // A fresh instance per case, so no products text carries over from the previous case.
    ProductsFeaturesData data([this] { return Facts(); });
    data.fetchProductsData();
    const std::vector<std::string> paths = RequestPaths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(seen), paths.end()),
              c.paths);
    seen = paths.size();
    EXPECT_EQ(data.productsText(), c.fetched ? Fixture("products.xml") : "");
    // The cache is written only by a successful fetch outside stage; the stage case fetches the
    // text yet expects '_data' to read as empty.
    const bool cached = c.fetched && !c.stage;
    EXPECT_EQ(ReadFile(CacheFolder() + "/_data"), cached ? Fixture("products.xml") : "");
    if (!c.line.empty()) {
      // Checks only that the line was logged at level 10 or higher, not its exact level.
      EXPECT_GE(log.levelOf(c.line), 10);
    }
  }
}

// A later fetch that fails at both sources leaves the earlier products text in place and writes it
// to the cache again; removing the folder first proves the rewrite.
TEST_F(ProductsFeaturesDataTest, TextOfAnEarlierFetchStaysAndIsCachedAgain) {
  data_.fetchProductsData();
  ASSERT_EQ(data_.productsText(), Fixture("products.xml"));
  std::filesystem::remove_all(CacheFolder());
  productsPath_ = "/oravo-dez-external/nowhere?x=1";
  cdnUrl_ = "https://127.0.0.1:1";
  data_.fetchProductsData();
  EXPECT_EQ(data_.productsText(), Fixture("products.xml"));
  EXPECT_EQ(ReadFile(CacheFolder() + "/_data"), Fixture("products.xml"));
}

// A code containing quotes must not widen the lookup, so it counts as not listed. With no products
// data fetched, the check answers true and logs the parser failure at level 40. A case that
// fetched never logs that line, which shows as -1.
TEST_F(ProductsFeaturesDataTest, LaunchProductMustBeListedInTheProductsData) {
  const struct Case {
    const char* name;
    std::string sapCode;
    bool fetch;
    bool available;
  } cases[] = {
      {"listed", "QSTD", true, true},
      {"not listed", "QXYZ", true, false},
      {"a code that would change the query", "QSTD' or '1'='1", true, false},
      {"no products data", "QXYZ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sapCode_ = c.sapCode;
    ProductsFeaturesData data([this] { return Facts(); });
    if (c.fetch) data.fetchProductsData();
    // Capture starts after the fetch, so only the lines written by isProductAvailable are seen.
    ComponentLogCapture log;
    EXPECT_EQ(data.isProductAvailable(), c.available);
    EXPECT_EQ(log.levelOf("Failed to init XML parser with all products data"), c.fetch ? -1 : 40);
  }
}

// Asking for the thread again while one runs still returns true. Deleting an instance whose thread
// runs waits for that thread. The start line must appear at level 30.
TEST_F(ProductsFeaturesDataTest, ProductsDataThreadFetchesOnceAtATime) {
  ComponentLogCapture log;
  ASSERT_TRUE(data_.fetchProductsDataOnThread());
  ASSERT_TRUE(data_.fetchProductsDataOnThread());
  ProductsFeaturesData* gone = new ProductsFeaturesData([this] { return Facts(); });
  ASSERT_TRUE(gone->fetchProductsDataOnThread());
  delete gone;  // waits for its thread
  EXPECT_EQ(log.levelOf("Getting product data"), 30);
}

// The features document is fetched with the installer's headers and
// evaluated for the operating system the facts give.
TEST_F(ProductsFeaturesDataTest, FeaturesAreFetchedAndEvaluatedForTheOperatingSystem) {
  const struct Case {
    const char* name;
    std::string osVersion;
    std::string selfUpdate;
  } cases[] = {
      {"current system", "10.15.7", "5.1.0.12"},
      {"older system", "10.12.6", "4.9.3.1"},
      {"too old for either", "10.10", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    osVersion_ = c.osVersion;
    ProductsFeaturesData data([this] { return Facts(); });
    EXPECT_TRUE(data.fetchFeaturesData());
    EXPECT_EQ(data.featuresText(), Fixture("features.xml"));
    const FeatureList list = data.featureList();
    EXPECT_EQ(list.selfUpdateVersion(), c.selfUpdate);
    EXPECT_EQ(list.prelaunch(), true);
    EXPECT_EQ(list.actions().count("QSTD"), 1u);
  }
  // The last request is the final case's features fetch, and it must carry the access token from
  // facts as a Bearer header.
  const auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Header("Authorization"), "Bearer token-1");
}

// A failure counts whatever its extended code, a code of 0 included: the
// text and the evaluation of the earlier fetch stay.
TEST_F(ProductsFeaturesDataTest, FailedFeaturesFetchKeepsTheTextItHad) {
  // A refused request logs the error prefix with whatever code it has. A body that fails to
  // inflate gives code 0 and must still count as a failure.
  const struct Case {
    const char* name;
    std::string path;
    std::string line;
  } cases[] = {
      {"refused", "/oravo-dez-external/core/v3/nowhere",
       "Unable to fetch the features data from server. Error code: "},
      {"damaged body", kDamagedBodyPath,
       "Unable to fetch the features data from server. Error code: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset to a working path each time, because the previous case left the failing one in place.
    featuresPath_ = kFeaturesPath;
    ProductsFeaturesData data([this] { return Facts(); });
    ASSERT_TRUE(data.fetchFeaturesData());
    featuresPath_ = c.path;
    ComponentLogCapture log;
    EXPECT_FALSE(data.fetchFeaturesData());
    EXPECT_EQ(data.featuresText(), Fixture("features.xml"));
    EXPECT_EQ(data.featureList().selfUpdateVersion(), "5.1.0.12");
    bool logged = false;
    // Matches by prefix at level 40: rfind starting at position 0 finds the text only at the start
    // of the message.
    for (const auto& line : log.lines())
      logged |= line.level == 40 && line.message.rfind(c.line, 0) == 0;
    EXPECT_TRUE(logged);
  }
}

// Two instances hold separate state. A failed fetch on a new instance leaves it with empty text
// and no prelaunch value, while data_ keeps its own evaluation.
TEST_F(ProductsFeaturesDataTest, FailedFeaturesFetchKeepsTheEarlierEvaluation) {
  ASSERT_TRUE(data_.fetchFeaturesData());
  ComponentLogCapture log;
  ProductsFeaturesData refused([this] {
    ProductsFeaturesData::Facts f = Facts();
    f.featureServiceUrl = server_.BaseUrl() + "/oravo-dez-external/core/v3/nowhere";
    return f;
  });
  EXPECT_FALSE(refused.fetchFeaturesData());
  EXPECT_EQ(refused.featuresText(), "");
  EXPECT_EQ(refused.featureList().prelaunch(), std::nullopt);
  bool logged = false;
  for (const auto& line : log.lines())
    logged |=
        line.level == 40 &&
        line.message.rfind("Unable to fetch the features data from server. Error code: ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(data_.featureList().selfUpdateVersion(), "5.1.0.12");
}

}  // namespace
