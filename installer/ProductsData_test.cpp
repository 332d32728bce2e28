/*
 * Tests ProductsData in two ways. Some tests fetch from a local products service, and others load
 * descriptions built in memory with the Product, Entry and Document helpers. The fetch tests check
 * the request's shape, that a fetch happens once and is shared by readers on several threads, and
 * what a failed answer leaves behind. The in-memory tests cover version order, usability by locale
 * and disabled entries, and custom entries, ranges and bundle identifiers. They also check that
 * versions holding quote or bracket text are matched only as whole values, and how the query URL
 * is built from bitness and product code.
 */
#include "installer/ProductsData.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/HTTPConnector.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::LocalServiceServer;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

// The service path and channel parameters. The installer appends its own parameters after these,
// as FetchesOnceWithTheServiceQueryAndHeaders expects in the recorded query.
constexpr char kServicePath[] =
    "/oravo-dez-external/core/v4/products/all?channel=qvm&channel=sti&channel=services"
    "&channel=mobileApps";

// Each RunFacts the reader builds carries the captured URL, locale and bitness, so every test
// fixes the run's facts without an application context.
ProductsData::RunFactsReader Facts(const std::string& url, const std::string& locale = "en_US",
                                   int32_t bitness = 64) {
  return [=] { return ProductsData::RunFacts{url, locale, bitness}; };
}

// A product element: version, platform-level custom entries, locales.
std::string Product(const std::string& version, const std::string& locales,
                    const std::string& platformEntries = "",
                    const std::string& productEntries = "") {
  // Every product gets one platform, 'osx10-64', with the ranges 10.14.0- and 11.0.0- and the
  // bundle identifier "com.oravo.p" followed by the version; version "5.0" gives "com.oravo.p5.0".
  // The version and locales are pasted into the markup as given, so a caller whose version holds
  // quotes escapes it first.
  return "<product version='" + version + "'><platforms><platform id='osx10-64'>" +
         "<systemCompatibility><operatingSystem><range>10.14.0-</range><range>11.0.0-</range>" +
         "</operatingSystem></systemCompatibility>" + "<languageSet bundleId='com.oravo.p" +
         version + "'><locales>" + locales + "</locales></languageSet>" + "<custom-data>" +
         platformEntries + "</custom-data></platform></platforms>" + "<custom-data>" +
         productEntries + "</custom-data></product>";
}

std::string Entry(const std::string& key, const std::string& value) {
  return "<custom-entry key='" + key + "'><value>" + value + "</value></custom-entry>";
}

// Wraps the product elements in the channels/channel/products nesting that the description's
// queries read.
std::string Document(const std::string& products) {
  return "<channels><channel><products>" + products + "</products></channel></channels>";
}

// The CA variable points the connector at the services root certificate, and both spellings of the
// HTTPS proxy variable are unset. This sends the fetches straight to the local server.
class ProductsDataTest : public ::testing::Test {
 protected:
  TempRoot root_;
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  ScopedEnv proxy_{"https_proxy", nullptr};
  ScopedEnv proxyUpper_{"HTTPS_PROXY", nullptr};
};

// The local products service answers only the installer's request, so a
// request of another shape fails the tests that fetch through it.
TEST_F(ProductsDataTest, LocalServiceRefusesARequestOfAnotherShape) {
  LocalServiceServer server(root_.path());
  // The accepted query. Each refused case changes one thing from it: it drops the application id,
  // asks for JSON, drops the payload or drops the platform.
  const std::string query = "&platform=osx10&_type=xml&productType=Zadudov&payload=true";
  struct Case {
    const char* name;
    std::string query;
    std::map<std::string, std::string> headers;
    int expected;
  };
  const std::map<std::string, std::string> installers = {{"x-oravo-app-id", "QuorvaneInstaller"},
                                                         {"Accept", "application/xml"}};
  const Case cases[] = {
      {"as the installer sends it", query, installers, 200},
      {"without application id", query, {{"Accept", "application/xml"}}, 400},
      {"asks for JSON",
       query,
       {{"x-oravo-app-id", "QuorvaneInstaller"}, {"Accept", "application/json"}},
       400},
      {"without the payload", "&platform=osx10&_type=xml&productType=Zadudov", installers, 400},
      {"without a platform", "&_type=xml&productType=Zadudov&payload=true", installers, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KIVOUtils::HTTPRequest request;
    request.url = server.BaseUrl() + kServicePath + c.query;
    request.method = "GET";
    request.headers = c.headers;
    KIVOUtils::HTTPConnector connector;
    std::map<std::string, std::string> responseHeaders;
    std::string response;
    (void)connector.sendHTTPRequest(request, &responseHeaders, response);
    EXPECT_EQ(connector.getHTTPResponseCode(), c.expected);
  }
}

TEST_F(ProductsDataTest, FetchesOnceWithTheServiceQueryAndHeaders) {
  LocalServiceServer server(root_.path());
  ProductsData data(Facts(server.BaseUrl() + kServicePath));
  ASSERT_TRUE(data.getProductsData("QSTD", false));
  // The description is already loaded, so this answers true without a second request, as the
  // single recorded request shows. The empty product code is not kept.
  EXPECT_TRUE(data.getProductsData("", false));  // loaded: no second request

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/oravo-dez-external/core/v4/products/all");
  // The platform list is "osx10-64,osx10" because the facts default to 64-bit, and the product
  // code comes last.
  EXPECT_EQ(requests[0].query,
            "channel=qvm&channel=sti&channel=services&channel=mobileApps"
            "&platform=osx10-64,osx10&_type=xml&productType=Zadudov&payload=true&sapCode=QSTD");
  EXPECT_EQ(requests[0].Header("x-oravo-app-id"), "QuorvaneInstaller");
  EXPECT_EQ(requests[0].Header("Accept"), "application/xml");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Quorvane");
  // The local service's description holds these two versions, and they are listed newest first.
  EXPECT_EQ(data.getSortedVersions(), (std::vector<std::string>{"24.1.0", "23.5.1"}));
  EXPECT_EQ(data.getLatestVersion(), "24.1.0");
}

TEST_F(ProductsDataTest, FetchThreadFillsTheDescriptionForWaitingReaders) {
  LocalServiceServer server(root_.path());
  ProductsData data(Facts(server.BaseUrl() + kServicePath));
  // Here true means only that the fetch thread started. The queries below wait for that fetch
  // before answering.
  ASSERT_TRUE(data.getProductsData("QSTD", true));
  EXPECT_EQ(data.getCompatibilityCheckScript("24.1.0"), "result = true;");
  EXPECT_EQ(data.getSystemRequirementURL(), "https://www.quorvane.example/req");
  EXPECT_EQ(data.getSortedVersions(), (std::vector<std::string>{"24.1.0", "23.5.1"}));
}

// The page's alert and the workflow ask at the same time while the fetch
// thread runs: each waits for the one fetch and all see one description.
TEST_F(ProductsDataTest, ReadersOnSeveralThreadsShareOneFetch) {
  LocalServiceServer server(root_.path());
  ProductsData data(Facts(server.BaseUrl() + kServicePath));
  ASSERT_TRUE(data.getProductsData("QSTD", true));
  std::vector<std::thread> readers;
  std::vector<std::string> latest(4), urls(4), bundles(4);
  for (size_t i = 0; i < latest.size(); ++i) {
    // Each reader calls getLatestVersion first, and that call waits for the fetch. The later calls
    // in the same thread therefore see the loaded description, including getOSRanges and
    // isVersionUsable, which do not wait.
    readers.emplace_back([&, i] {
      latest[i] = data.getLatestVersion();
      urls[i] = data.getSystemRequirementURL();
      (void)data.getBundleId(bundles[i]);
      std::vector<std::string> ranges;
      (void)data.getOSRanges(latest[i], ranges);
      (void)data.isVersionUsable(latest[i]);
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (size_t i = 0; i < latest.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(latest[i], "24.1.0");
    EXPECT_EQ(urls[i], "https://www.quorvane.example/req");
    // Every thread sees the same bundle identifier, and the single request confirms that all
    // readers shared one fetch.
    EXPECT_EQ(bundles[i], bundles[0]);
  }
  EXPECT_FALSE(bundles[0].empty());
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Versions come from the server: one that holds quotes, brackets or a union
// is compared as a whole and never changes which product a query reads.
TEST_F(ProductsDataTest, VersionsAreValuesNeverQueryText) {
  // XML-escapes text so it survives as an attribute value; the parser hands back the raw text. For
  // example, ' becomes &apos;.
  auto escaped = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '\'')
        out += "&apos;";
      else if (c == '"')
        out += "&quot;";
      else if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else
        out += c;
    }
    return out;
  };
  const std::string locales = "<locale name='fr_FR'/>";
  const std::string unionVersion = "x'] | //product[@version='1.0";
  const std::string bothQuotes = "2\"'] | //*[@version!='";
  // The run is French, so isFrenchBuildAvailable checks each version's locales, and every product
  // here lists fr_FR.
  ProductsData data(Facts("", "fr_FR"));
  ASSERT_TRUE(data.loadProductsDescription(Document(
      Product("1.0", locales, "", Entry("compatibilityCheckScript", "one()")) +
      Product(escaped(unionVersion), locales, "", Entry("compatibilityCheckScript", "union()")) +
      Product(escaped(bothQuotes), locales, "", Entry("compatibilityCheckScript", "both()")))));
  struct Case {
    const char* name;
    std::string version;
    std::string script;  // "" for a version the description does not have
  };
  // The last two cases are versions the description does not hold. They must get no script, no
  // ranges and no French build.
  const Case cases[] = {
      {"plain", "1.0", "one()"},
      {"quote, bracket and union", unionVersion, "union()"},
      {"both quote kinds", bothQuotes, "both()"},
      {"a condition that is always true", "' or '1'='1", ""},
      {"double-quoted condition", "\" or \"1\"=\"1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool known = !c.script.empty();
    EXPECT_EQ(data.getCompatibilityCheckScript(c.version), c.script);
    std::vector<std::string> ranges;
    EXPECT_EQ(data.getOSRanges(c.version, ranges), known);
    // A known version has the two ranges Product always writes, and an unknown one adds nothing.
    EXPECT_EQ(ranges.size(), known ? 2u : 0u);
    EXPECT_EQ(data.isFrenchBuildAvailable(c.version), known);
    EXPECT_FALSE(data.isVersionDisabled(c.version));
  }
}

TEST_F(ProductsDataTest, LoadsNothingFromAFailedAnswer) {
  LocalServiceServer server(root_.path());
  struct Case {
    const char* name;
    std::string url;
    std::string sapCode;
    std::string logged;  // the level-40 line the failure leaves
  };
  const std::string service = server.BaseUrl() + kServicePath;
  // The product codes NONE, EMPTY and BROKEN make the local service answer with 404, an empty body
  // or non-XML text. Port 1 on the loopback address is used for a connection that gets no HTTP
  // status.
  const Case cases[] = {
      // The service answers 404 with an XML error body: not a description.
      {"error status with a body", service, "NONE",
       "Products data request failed: result 404, HTTP status 404"},
      {"no server", "https://127.0.0.1:1/oravo-dez-external/core/v4/products/all?x=1", "QSTD",
       "Products data request failed: result 65, HTTP status 0"},
      {"success with an empty body", service, "EMPTY",
       "Could not get ProductSpecific data since it is empty"},
      {"success with a body that is not XML", service, "BROKEN",
       "failed in to init products data with XML Parser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentLogCapture log;
    ProductsData data(Facts(c.url));
    // Every failure leaves the queries answering as if there were no description: no versions,
    // "0.0", a French build assumed and no bundle identifier.
    EXPECT_FALSE(data.getProductsData(c.sapCode, false));
    EXPECT_EQ(log.levelOf(c.logged), 40);
    EXPECT_TRUE(data.getSortedVersions().empty());
    EXPECT_EQ(data.getLatestVersion(), "0.0");
    EXPECT_TRUE(data.isFrenchBuildAvailable("1.0"));
    std::string bundleId;
    EXPECT_FALSE(data.getBundleId(bundleId));
  }
  // A later fetch after a failed one asks again.
  ProductsData data(Facts(service));
  // A failed fetch leaves nothing loaded, so the next call fetches again and this time succeeds.
  EXPECT_FALSE(data.getProductsData("NONE", false));
  EXPECT_TRUE(data.getProductsData("QSTD", false));
}

TEST_F(ProductsDataTest, ListsVersionsNewestFirstAndPicksTheNewestUsable) {
  const std::string en = "<locale name='en_US'/>";
  const std::string fr = "<locale name='fr_FR'/>";
  struct Case {
    const char* name;
    std::string document;
    std::string locale;
    std::vector<std::string> sorted;
    std::string latest;
  };
  // Versions compare by number, not by text. As text "9.5.1" would sort first, but here 10.0.1 >
  // 10.0 > 9.5.1. In the French run, 2.0 lists only en_US and is skipped, so the latest is 1.5.
  // The sorted list keeps unusable versions in every case.
  const Case cases[] = {
      {"numeric order",
       Document(Product("10.0", en) + Product("9.5.1", en) + Product("10.0.1", en)),
       "en_US",
       {"10.0.1", "10.0", "9.5.1"},
       "10.0.1"},
      {"French run skips a build without French",
       Document(Product("2.0", en) + Product("1.5", fr) + Product("1.0", "<locale name='mul'/>")),
       "fr_FR",
       {"2.0", "1.5", "1.0"},
       "1.5"},
      {"other locales need no French",
       Document(Product("2.0", en) + Product("1.5", fr)),
       "de_DE",
       {"2.0", "1.5"},
       "2.0"},
      {"disabled on the platform, any case",
       Document(Product("3.0", en, Entry("isVersionDisabled", "True")) + Product("2.0", en)),
       "en_US",
       {"3.0", "2.0"},
       "2.0"},
      {"disabled on the product",
       Document(Product("3.0", en, "", Entry("isVersionDisabled", "TRUE")) + Product("2.0", en)),
       "en_US",
       {"3.0", "2.0"},
       "2.0"},
      {"disabled false stays usable",
       Document(Product("3.0", en, Entry("isVersionDisabled", "false")) + Product("2.0", en)),
       "en_US",
       {"3.0", "2.0"},
       "3.0"},
      {"none usable",
       Document(Product("3.0", en, Entry("isVersionDisabled", "true"))),
       "en_US",
       {"3.0"},
       "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No URL is needed because nothing is fetched; the locale alone decides usability here.
    ProductsData data(Facts("", c.locale));
    ASSERT_TRUE(data.loadProductsDescription(c.document));
    EXPECT_EQ(data.getSortedVersions(), c.sorted);
    EXPECT_EQ(data.getLatestVersion(), c.latest);
  }
}

TEST_F(ProductsDataTest, AnswersEntriesRangesAndBundleOfAVersion) {
  ProductsData data(Facts(""));
  // Version 5.0 has a platform-level "level" entry and a product-level script, while 4.0 has only
  // a product-level script.
  ASSERT_TRUE(data.loadProductsDescription(Document(
      Product("5.0", "<locale name='en_US'/>", Entry("level", "platform"),
              Entry("compatibilityCheckScript", "newest()")) +
      Product("4.0", "<locale name='en_US'/>", "", Entry("compatibilityCheckScript", "older()")))));
  std::string version;
  // An empty version asks for the latest usable one, 5.0, and is set to it. "level" is then found
  // at platform level.
  EXPECT_EQ(data.getCustomEntryValue("level", version, true), "platform");
  EXPECT_EQ(version, "5.0");  // an empty version asks for the latest
  version = "5.0";
  // The same key at product level is absent for 5.0, so the answer is "".
  EXPECT_EQ(data.getCustomEntryValue("level", version, false), "");
  EXPECT_EQ(data.getCompatibilityCheckScript("4.0"), "older()");
  EXPECT_EQ(data.getCompatibilityCheckScript("5.0"), "newest()");
  std::vector<std::string> ranges;
  EXPECT_TRUE(data.getOSRanges("4.0", ranges));
  EXPECT_EQ(ranges, (std::vector<std::string>{"10.14.0-", "11.0.0-"}));
  ranges.clear();
  // Version 9.9 is not in the description, so the call answers false and leaves `ranges` empty.
  EXPECT_FALSE(data.getOSRanges("9.9", ranges));
  std::string bundleId;
  EXPECT_TRUE(data.getBundleId(bundleId));
  // The bundle identifier comes from the latest version, 5.0, not from 4.0.
  EXPECT_EQ(bundleId, "com.oravo.p5.0");
}

TEST_F(ProductsDataTest, BuildsTheQueryForTheMachine) {
  struct Case {
    const char* name;
    int32_t bitness;
    std::string sapCode;
    std::string expected;
  };
  // A 64-bit run asks for both platform ids, and a 32-bit run asks only for "osx10". The product
  // code is appended only when it is non-empty. Everything is added after the base URL's own query
  // with "&".
  const Case cases[] = {
      {"64-bit with a product", 64, "ABCD",
       "https://s/p?c=1&platform=osx10-64,osx10&_type=xml&productType=Zadudov&payload=true"
       "&sapCode=ABCD"},
      {"32-bit without a product", 32, "",
       "https://s/p?c=1&platform=osx10&_type=xml&productType=Zadudov&payload=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductsData data(Facts("https://s/p?c=1", "en_US", c.bitness));
    EXPECT_EQ(data.buildProductsQuery(c.sapCode), c.expected);
  }
}

}  // namespace
