/*
 * Resolves each service's base URL for an environment from one built-in table, and lets the
 * platform facts file override any entry. Key builds the facts-file key from the row's prefix and
 * the environment that actually serves the request. UrlBase asks PlatformFacts for that key and
 * uses the value when it is not empty after trailing slashes are stripped; otherwise it falls back
 * to the table. Served folds QE into production for rows without a QE host, so the key and the
 * fallback host agree.
 */
#include "app/ServiceHosts.h"

#include <optional>

#include "platform/facts/PlatformFacts.h"

namespace {

// One row per service: the facts-key prefix and the built-in host for each environment.
struct Row {
  const char* keyPrefix;
  const char* stage;
  const char* qe;  // nullptr: the production host serves QE
  const char* production;
};

// Indexed by ServiceHosts::Service. Hosts live under the reserved ".example"
// domain; real deployments and tests name theirs in the facts file.
constexpr Row kRows[] = {
    {"dez", "https://dez-stage.prerelease.quorvane.example",
     "https://dez-qe.prerelease.quorvane.example", "https://dez.quorvane.example"},
    {"dezCdn", "https://cdn-stage.dez.quorvane.example", "https://cdn-qe.dez.quorvane.example",
     "https://cdn.dez.quorvane.example"},
    {"notification", "https://notify-stage.quorvane.example", nullptr,
     "https://notify.quorvane.example"},
    {"personalization", "https://personal-stage.quorvane.example", nullptr,
     "https://personal.quorvane.example"},
    {"staticCdn", "https://static-stage.quorvane.example", "https://static-qe.quorvane.example",
     "https://static.quorvane.example"},
    {"site", "https://www-stage.quorvane.example", nullptr, "https://www.quorvane.example"},
    {"audience", "https://audience-stage.quorvane.example", nullptr,
     "https://audience.quorvane.example"},
    {"beacon", "https://beacon-stage.quorvane.example", nullptr, "https://beacon.quorvane.example"},
};

// Indexes by enumerator value, so kRows must list rows in the same order as ServiceHosts::Service;
// a new service needs a row at the matching position.
const Row& RowOf(ServiceHosts::Service service) { return kRows[static_cast<int>(service)]; }

// The environment whose host serves `environment`'s requests.
ServiceHosts::Environment Served(const Row& row, ServiceHosts::Environment environment) {
  // Example: kNotification with kQE has a null qe, so it is served as kProduction and its key
  // becomes "notification.production".
  if (environment == ServiceHosts::Environment::kQE && row.qe == nullptr)
    return ServiceHosts::Environment::kProduction;
  return environment;
}

std::string WithoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string ServiceHosts::MakerWebDomain() { return "quorvane.example"; }

std::string ServiceHosts::Key(Service service, Environment environment) {
  const Row& row = RowOf(service);
  switch (Served(row, environment)) {
    case Environment::kStage:
      return std::string(row.keyPrefix) + ".stage";
    case Environment::kQE:
      return std::string(row.keyPrefix) + ".qe";
    case Environment::kProduction:
      break;
  }
  return std::string(row.keyPrefix) + ".production";
}

std::string ServiceHosts::UrlBase(Service service, Environment environment) {
  const std::optional<std::string> configured =
      platform::PlatformFacts::ServiceHost(Key(service, environment));
  // An entry that is empty after stripping counts as absent, so the built-in host is used instead.
  if (configured && !WithoutTrailingSlashes(*configured).empty())
    return WithoutTrailingSlashes(*configured);
  const Row& row = RowOf(service);
  switch (Served(row, environment)) {
    case Environment::kStage:
      return row.stage;
    case Environment::kQE:
      // Served never yields kQE for a row whose qe is null, so this never returns a null pointer.
      return row.qe;
    case Environment::kProduction:
      break;
  }
  return row.production;
}
