#pragma once

#include <string>

// What the service clients read of the run above them: the application
// context's proxy credentials and locale, and the launch configuration's
// values and service addresses. The installer implements it and names its
// object with Use() while its application context lives; until then, and in
// tests that name none, the clients read empty facts.
//
// Threads: any thread that sends a request may call any operation.
class ServiceNeighbours {
 public:
  struct RunFacts {
    std::string locale;                   // e.g. "en_US"
    std::string sapCode;                  // "sapCode"
    std::string productNameForAnalytics;  // "productNameForAnalytics"
    std::string environment;              // "environment" as configured
    std::string mid;                      // "mid"
    std::string aid;                      // "aid"
    std::string appMeasurementVersion;    // "ZentrixVersion"
    // Whole addresses, path included.
    std::string contextServiceUrl;   // ".../oravo-dez-external/core/v2/context"
    std::string personalizationUrl;  // ".../v1/fetchcontent"
    // Base addresses ("https://host[:port]", no trailing "/").
    std::string audienceEventBase;
    std::string beaconBase;
  };

  virtual ~ServiceNeighbours() = default;

  virtual RunFacts runFacts() = 0;
  // The application context's proxy credentials; empty when none are known.
  virtual void proxyCredentials(std::string& user, std::string& password) = 0;

  // Names the process's neighbours (null: none). `neighbours` must outlive
  // its use.
  static void Use(ServiceNeighbours* neighbours);
  // The neighbours named last, or an object whose facts are all empty.
  static ServiceNeighbours& Current();
};
