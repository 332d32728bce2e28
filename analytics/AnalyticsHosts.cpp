/*
 * Maps each analytics service to its configuration key, and turns that key's configured HTTPS URL
 * base into the "host[:port]" text, or "" when the entry is missing or malformed.
 */
#include "analytics/AnalyticsHosts.h"

#include <optional>

#include "platform/facts/PlatformFacts.h"

namespace {

constexpr char kScheme[] = "https://";

}  // namespace

std::string AnalyticsHosts::Key(Service service) {
  switch (service) {
    case Service::kIngestStage:
      return "ingest.stage";
    case Service::kIngestProduction:
      return "ingest.production";
    case Service::kZirDevelopment:
      return "zir.development";
    case Service::kZirQA:
      return "zir.qa";
    case Service::kZirStage:
      return "zir.stage";
    case Service::kZirProduction:
      // Falls through to the return after the switch, which also covers any value outside the
      // enum.
      break;
  }
  return "zir.production";
}

std::string AnalyticsHosts::Host(Service service) {
  const std::optional<std::string> configured = platform::PlatformFacts::ServiceHost(Key(service));
  if (!configured || configured->rfind(kScheme, 0) != 0) return "";
  std::string host = configured->substr(sizeof kScheme - 1);
  while (!host.empty() && host.back() == '/') host.pop_back();
  // A URL base names a host and port only: no path, query, user or blank.
  if (host.find_first_of("/?#@ \t\r\n") != std::string::npos) return "";
  return host;
}
