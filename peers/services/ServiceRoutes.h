#pragma once

#include <cstdint>
#include <string>

#include "peers/services/RouteTable.h"

namespace services_peer {

// One function per service family, each in its own file; a new family adds
// its function here and calls it from the server's main.

// The products service: "/oravo-dez-external/core/v4/products/all" answers
// "<fixtures>/products-<sapCode>.xml", or "<fixtures>/products.xml" without a
// sapCode; an unknown sapCode gets 404 with an XML error body. The sapCodes
// EMPTY and BROKEN answer 200 with an empty body and with one that is not XML.
// "/oravo-dez-external/core/v3/features" answers "<fixtures>/features.xml" to
// the installer's features request (400 to any other), and the static
// content network's "/products/all/oqvx/osx10-64/response.xml" answers
// "<fixtures>/products.xml". Without `autoInstalls` the products documents
// come without their lists of products installed alongside ("autoInstalls").
void AddProductsRoutes(RouteTable& routes, const std::string& fixtures, bool autoInstalls);

// The audience-management id sync: "/ibs:<parameters>" answers 200.
void AddAudienceRoutes(RouteTable& routes);

// The notification service's SMS request: POST "/ans/v1/sms" answers 201
// when the headers ("Accept", "Authorization" absent, empty or a bearer token,
// "Content-Type" application/xml, the installer's "x-api-key" and
// "x-oravo-app-id") and the "send-sms-request" document (phone-number,
// locale, template-name, in order) are right, 200 when they are and the
// phone number is "200", else 400.
void AddNotificationRoutes(RouteTable& routes);

// The identity service (peers/services/IdentityRoutes.cpp): network check,
// sign-in page, token exchange, organisations, jump token and delegated web
// sign-in addresses (whose internal page, "/dazu/delegation/browser/v1/poll",
// redirects with "code=code-websso"). The sign-in page's user goes the way
// `signInFlow` says:
//   "" or "page"  302 to the redirect address with "code=code-tester";
//   "type3"       302 to its "type3?redirect_url=" with the type-3 page
//                 "/vek/type3/v1/signin", which after a moment goes to the
//                 redirect address with "device_token=dt-type3";
//   "social"      302 to its "delegation_start" with the internal page
//                 "/vek/social/v1/wait" and an external one for the browser;
//                 the internal page goes after a moment to "delegation_end"
//                 with "/vek/social/v1/finish", which redirects with
//                 "code=code-social".
// Each checks its request's shape (parameters, encoding, headers, client
// ids, the device) and answers 400 otherwise; users follow RequestChecks.h.
void AddIdentityRoutes(RouteTable& routes, const std::string& signInFlow);

// The survey's context service (stored per user, in memory), audience event
// and web-analytics beacon.
void AddSurveyRoutes(RouteTable& routes);

// The personalisation service: one card for the request's country.
void AddCarouselRoutes(RouteTable& routes);

// What an HTTP client must survive, under "/test/":
//   status/<n>     answers status n (401 with a Basic challenge)
//   slow/<ms>      answers 200 after ms milliseconds
//   gzip           kGzipRoutePlainText (TransportFixtures.h) as a gzip body with
//                  "Content-Encoding: gzip" ("?encoding=x-gzip" names it so)
//   gzip-corrupt   "Content-Encoding: gzip" over bytes that are not gzip
//   redirect       302 to /test/status/200
//   drop           announces 1000 bytes, sends 10 and closes the connection
void AddTransportRoutes(RouteTable& routes);

// The ingest and ZIR event services (AnalyticsRoutes.cpp): bodies checked
// against their formats, accepted events appended to the journal at
// `journalPath`, answered as `fault` ("" none, "500", "stall",
// "zir-ack-mismatch", "zir-ack-missing") says.
void AddAnalyticsRoutes(RouteTable& routes, const std::string& journalPath,
                        const std::string& fault);

// Files to download: GET and HEAD of "/downloads/<name>" serve
// "<folder>/<name>" with ranges, ETags, gzip and scripted faults, each
// response no faster than `rate` bytes per second (0: no cap)
// (DownloadFiles). Without a folder there are no such routes.
void AddDownloadRoutes(RouteTable& routes, const std::string& folder, uint64_t rate);

// The package service over a folder made by the build (PackageService/):
// "/core/v1/applications" answers its "applications.xml", and
// "/packages/<package>/<name>" its "packages/<package>/<name>": an XML
// document whole, any other file as DownloadFiles serves it (ranges, ETags,
// scripted faults, the rate). In the documents, "{{base}}" becomes the
// request's "https://" + Host and "{{folder}}" the folder; a missing one
// answers 404.
void AddPackageServiceRoutes(RouteTable& routes, const std::string& folder, uint64_t rate);

}  // namespace services_peer
