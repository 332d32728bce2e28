/*
 * Tests ServiceHosts against its built-in table and against facts-file overrides written under a
 * temporary root. One table covers every service and environment pair and pins both the key and
 * the default URL, including the QE-to-production fallback for services without a QE host. Further
 * cases check which facts-file entries take effect and which are ignored.
 */
#include "app/ServiceHosts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/TempRoot.h"

namespace {

using Environment = ServiceHosts::Environment;
using Service = ServiceHosts::Service;

// Truncates and rewrites the facts file on each call, so a case sees only the text it wrote.
void WriteFacts(const testing_support::TempRoot& root, const std::string& text) {
  std::ofstream(root.Under(".platform-facts.json"), std::ios::binary | std::ios::trunc) << text;
}

// Expected key and URL base for one service and environment pair.
struct HostCase {
  const char* name;
  Service service;
  Environment environment;
  std::string key;
  std::string urlBase;
};

// Rows for QE on a service without a QE host expect the production key and the production host.
const HostCase kHostCases[] = {
    {"dez stage", Service::kDez, Environment::kStage, "dez.stage",
     "https://dez-stage.prerelease.quorvane.example"},
    {"dez QE", Service::kDez, Environment::kQE, "dez.qe",
     "https://dez-qe.prerelease.quorvane.example"},
    {"dez production", Service::kDez, Environment::kProduction, "dez.production",
     "https://dez.quorvane.example"},
    {"dez CDN stage", Service::kDezCdn, Environment::kStage, "dezCdn.stage",
     "https://cdn-stage.dez.quorvane.example"},
    {"dez CDN QE", Service::kDezCdn, Environment::kQE, "dezCdn.qe",
     "https://cdn-qe.dez.quorvane.example"},
    {"dez CDN production", Service::kDezCdn, Environment::kProduction, "dezCdn.production",
     "https://cdn.dez.quorvane.example"},
    {"notification stage", Service::kNotification, Environment::kStage, "notification.stage",
     "https://notify-stage.quorvane.example"},
    {"notification QE is production", Service::kNotification, Environment::kQE,
     "notification.production", "https://notify.quorvane.example"},
    {"notification production", Service::kNotification, Environment::kProduction,
     "notification.production", "https://notify.quorvane.example"},
    {"personalisation stage", Service::kPersonalization, Environment::kStage,
     "personalization.stage", "https://personal-stage.quorvane.example"},
    {"personalisation QE is production", Service::kPersonalization, Environment::kQE,
     "personalization.production", "https://personal.quorvane.example"},
    {"personalisation production", Service::kPersonalization, Environment::kProduction,
     "personalization.production", "https://personal.quorvane.example"},
    {"static CDN stage", Service::kStaticContentCdn, Environment::kStage, "staticCdn.stage",
     "https://static-stage.quorvane.example"},
    {"static CDN QE", Service::kStaticContentCdn, Environment::kQE, "staticCdn.qe",
     "https://static-qe.quorvane.example"},
    {"static CDN production", Service::kStaticContentCdn, Environment::kProduction,
     "staticCdn.production", "https://static.quorvane.example"},
    {"site stage", Service::kMakerSite, Environment::kStage, "site.stage",
     "https://www-stage.quorvane.example"},
    {"site QE is production", Service::kMakerSite, Environment::kQE, "site.production",
     "https://www.quorvane.example"},
    {"site production", Service::kMakerSite, Environment::kProduction, "site.production",
     "https://www.quorvane.example"},
    {"audience stage", Service::kAudience, Environment::kStage, "audience.stage",
     "https://audience-stage.quorvane.example"},
    {"audience QE is production", Service::kAudience, Environment::kQE, "audience.production",
     "https://audience.quorvane.example"},
    {"audience production", Service::kAudience, Environment::kProduction, "audience.production",
     "https://audience.quorvane.example"},
};

// No facts file is written under this root, so every lookup must come from the built-in table.
TEST(ServiceHosts, BuiltInTableWithoutAFactsFile) {
  testing_support::TempRoot root;
  for (const HostCase& c : kHostCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServiceHosts::Key(c.service, c.environment), c.key);
    EXPECT_EQ(ServiceHosts::UrlBase(c.service, c.environment), c.urlBase);
  }
}

TEST(ServiceHosts, FactsFileOverridesEveryKey) {
  testing_support::TempRoot root;
  for (const HostCase& c : kHostCases) {
    SCOPED_TRACE(c.name);
    // Each override is keyed by the row's expected key. If Key() built a different key, the
    // built-in host would come back and the check would fail.
    WriteFacts(root, R"({"services": {")" + c.key + R"(": "https://127.0.0.1:8443"}})");
    EXPECT_EQ(ServiceHosts::UrlBase(c.service, c.environment), "https://127.0.0.1:8443");
  }
}

// Every case looks up dez production; `expected` shows whether the entry replaced the built-in
// host.
TEST(ServiceHosts, FactsFileEntriesThatDoNotApply) {
  struct Case {
    const char* name;
    std::string facts;
    std::string expected;  // dez production
  };
  // Differing case in both the object name and the entry name still applies, and trailing slashes
  // are removed. A number, an empty text, a non-object "services" field or unparseable JSON each
  // leave the built-in host.
  const Case cases[] = {
      {"other key only", R"({"services": {"dez.stage": "https://127.0.0.1:1"}})",
       "https://dez.quorvane.example"},
      {"key in another case", R"({"SERVICES": {"DEZ.Production": "https://127.0.0.1:2"}})",
       "https://127.0.0.1:2"},
      {"trailing slashes dropped", R"({"services": {"dez.production": "https://127.0.0.1:3//"}})",
       "https://127.0.0.1:3"},
      {"not a text", R"({"services": {"dez.production": 8443}})", "https://dez.quorvane.example"},
      {"empty text", R"({"services": {"dez.production": ""}})", "https://dez.quorvane.example"},
      {"services not an object", R"({"services": "https://127.0.0.1:4"})",
       "https://dez.quorvane.example"},
      {"malformed file", R"({"services": {"dez.production": )", "https://dez.quorvane.example"},
  };
  testing_support::TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each write replaces the previous case's file, so no override carries over into the next
    // case.
    WriteFacts(root, c.facts);
    EXPECT_EQ(ServiceHosts::UrlBase(Service::kDez, Environment::kProduction), c.expected);
  }
}

}  // namespace
