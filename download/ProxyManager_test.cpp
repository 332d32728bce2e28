/*
 * Tests no_proxy matching case by case, checks that a ProxyManager follows changes to the
 * environment while dictionaries already handed out keep their values, and checks that upper-case
 * variables fill in for unset lower-case ones. ScopedEnv restores each variable when it goes out
 * of scope.
 */
#include "download/ProxyManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "download/testing/EngineRoot.h"
#include "testing/ScopedEnv.h"

namespace {

using testing_support::EngineRoot;
using testing_support::ScopedEnv;

TEST(ProxyManagerTest, NoProxyNamesHostsThatAreReachedDirectly) {
  struct Case {
    const char* name;
    std::string noProxy;
    std::string host;
    bool direct;
  };
  // Each case gives the no_proxy list, the host asked for, and whether that host should be reached
  // directly.
  const Case cases[] = {
      {"empty list", "", "files.example", false},
      {"everything", "*", "files.example", true},
      {"the host", "files.example", "files.example", true},
      {"a domain", "example", "files.example", true},
      {"a domain with a dot", ".example", "files.example", true},
      {"not a suffix at a dot", "les.example", "files.example", false},
      {"another host", "other.example", "files.example", false},
      {"among others, with blanks", "a.test, files.example ,b.test", "files.example", true},
      {"letter case", "FILES.Example", "files.EXAMPLE", true},
      {"an entry with a port", "127.0.0.1:8080", "127.0.0.1", true},
      {"an address", "127.0.0.1", "127.0.0.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyDictionary proxies{"http://plain:3128", "http://secure:3128", c.noProxy};
    // A direct host gets no proxy for either scheme; any other host gets the proxy of its own
    // scheme.
    EXPECT_EQ(c.direct ? "" : "http://secure:3128", proxies.proxyFor(true, c.host));
    EXPECT_EQ(c.direct ? "" : "http://plain:3128", proxies.proxyFor(false, c.host));
  }
}

TEST(ProxyManagerTest, TheEnvironmentIsFollowedWhenItChangesBetweenRequests) {
  EngineRoot root;
  // The upper-case variables are unset so that only the lower-case ones below decide what the
  // manager reads.
  ScopedEnv upperHttp("HTTP_PROXY", nullptr), upperHttps("HTTPS_PROXY", nullptr),
      upperNo("NO_PROXY", nullptr);
  ScopedEnv noProxy("no_proxy", nullptr);
  // Held through a pointer so it can be released and replaced with a new value partway through the
  // test.
  auto https = std::make_unique<ScopedEnv>("https_proxy", "http://first:1");
  ScopedEnv http("http_proxy", nullptr);
  ProxyManager manager;
  const std::shared_ptr<const ProxyDictionary> first = manager.gProxyDict();
  EXPECT_EQ("http://first:1", first->httpsProxy);
  EXPECT_EQ("", first->httpProxy);

  // Resetting first restores the variable before the second ScopedEnv sets it, so the two never
  // overlap.
  https.reset();
  https = std::make_unique<ScopedEnv>("https_proxy", "http://second:2");
  const std::shared_ptr<const ProxyDictionary> second = manager.gProxyDict();
  EXPECT_EQ("http://second:2", second->httpsProxy);
  // A request opened before keeps what it was given.
  EXPECT_EQ("http://first:1", first->httpsProxy);
  // Compares pointers: with no change in between, gProxyDict returns the very same dictionary.
  EXPECT_EQ(second, manager.gProxyDict());  // unchanged: the same dictionary
}

TEST(ProxyManagerTest, UpperCaseVariablesStandInForMissingLowerCaseOnes) {
  EngineRoot root;
  ScopedEnv lowerHttp("http_proxy", nullptr), lowerHttps("https_proxy", nullptr),
      lowerNo("no_proxy", nullptr);
  // Only the upper-case http and no_proxy variables are set; https is unset under both names and
  // reads as "".
  ScopedEnv upperHttp("HTTP_PROXY", "http://upper:8080"), upperNo("NO_PROXY", "local.test");
  ScopedEnv upperHttps("HTTPS_PROXY", nullptr);
  const ProxyDictionary proxies = ProxyDictionary::fromEnvironment();
  EXPECT_EQ("http://upper:8080", proxies.httpProxy);
  EXPECT_EQ("", proxies.httpsProxy);
  EXPECT_EQ("local.test", proxies.noProxy);
}

}  // namespace
