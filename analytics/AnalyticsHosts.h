#pragma once

#include <string>

// The hosts of the two analytics event services per environment. They are
// configuration, as every service host is: the platform facts file's
// "services" entry of Key(service) names the service's HTTPS URL base
// ("https://host[:port]"). A service without one has no host, and its
// pipeline sends nothing: nothing leaves the machine for a service that was
// not configured.
class AnalyticsHosts {
 public:
  enum class Service {
    kIngestStage,
    kIngestProduction,
    kZirDevelopment,
    kZirQA,
    kZirStage,
    kZirProduction,
  };

  // "host[:port]": the configured URL base without its "https://"; "" when
  // none is configured or the entry is not an "https://" URL base with a host.
  static std::string Host(Service service);
  // "ingest.stage", "ingest.production", "zir.development", "zir.qa",
  // "zir.stage", "zir.production".
  static std::string Key(Service service);
};
