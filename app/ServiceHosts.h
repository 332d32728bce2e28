#pragma once

#include <string>

// The one table of service hosts per environment. The platform facts file's
// "services" object may replace any entry, keyed by Key(), so that tests and
// the demo point every service at the local server.
class ServiceHosts {
 public:
  enum class Service {
    kDez,               // product and feature service: pre-release, production release
    kDezCdn,            // its CDN
    kNotification,      // notification service (stage and production only)
    kPersonalization,   // personalisation service (stage and production only)
    kStaticContentCdn,  // static-content CDN
    kMakerSite,         // the maker's web site (stage and production only)
    kAudience,          // audience-management id sync (stage and production only)
    kBeacon,            // web-analytics collection (stage and production only)
  };
  enum class Environment { kStage, kQE, kProduction };

  // "scheme://host[:port]" without a trailing "/": the facts file's entry for
  // Key(service, environment) when it holds a non-empty text, else the
  // built-in host. A service without a QE host answers its production host
  // for kQE.
  static std::string UrlBase(Service service, Environment environment);

  // The maker's web domain ("quorvane.example"): the start pages the
  // installer opens must lie under it.
  static std::string MakerWebDomain();

  // The facts file's key, "<service>.<environment>": "dez.production",
  // "dezCdn.qe", "notification.stage", "personalization.production",
  // "staticCdn.qe", "site.stage", "audience.production", "beacon.stage". A
  // service without a QE host answers its ".production" key for kQE.
  static std::string Key(Service service, Environment environment);
};
