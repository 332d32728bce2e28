/*
 * Registers three GET routes that answer with XML read from a fixtures folder: the products list
 * for the installer's exact request, the features document, and a static-network copy of the
 * products list. The first two routes check headers and query parameters and answer 400 with an
 * XML error when they differ. A missing fixture gives 404. The products answers keep or drop every
 * <autoInstalls> block according to the flag given at registration. Files are read again on each
 * request, so fixtures can change between requests.
 */
#include <fstream>
#include <sstream>
#include <string>

#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

// Reads the whole file in binary. It returns false only when the file cannot be opened, and then
// leaves text untouched.
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

// Only letters and digits name a fixture, so a query cannot reach other files.
bool IsFixtureName(const std::string& sapCode) {
  // An empty code passes and selects the default products.xml. A code such as "../x" or "a.b"
  // fails at its first non-alphanumeric character. The unsigned cast keeps isalnum defined for
  // bytes above 127.
  for (char c : sapCode)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The installer's products request: its application id, XML wanted, and the
// query parts that ask for the whole products document of this platform.
bool IsInstallersRequest(const httplib::Request& request) {
  // platform only has to be present; its value is not checked. sapCode is checked later, by
  // IsFixtureName.
  return request.get_header_value("x-oravo-app-id") == "QuorvaneInstaller" &&
         request.get_header_value("Accept") == "application/xml" &&
         request.get_param_value("_type") == "xml" &&
         request.get_param_value("productType") == "Zadudov" &&
         request.get_param_value("payload") == "true" && request.has_param("platform");
}

// The installer's features request: its application id and version, XML
// wanted, and a bearer token when it sends one at all.
bool IsInstallersFeaturesRequest(const httplib::Request& request) {
  // An Authorization header that is present but empty fails here. has_header is true for it, and
  // "" does not start with "Bearer ".
  const std::string authorization = request.get_header_value("Authorization");
  return request.get_header_value("x-oravo-app-id") == "QuorvaneInstaller" &&
         request.get_header_value("x-oravo-app-version") == "5.0.1.381" &&
         request.get_header_value("Accept") == "application/xml" &&
         (!request.has_header("Authorization") ||
          (authorization.rfind("Bearer ", 0) == 0 && authorization.size() > 7));
}

// `document` without its lists of products installed alongside others.
std::string WithoutAutoInstalls(std::string document) {
  const std::string open = "<autoInstalls>", close = "</autoInstalls>";
  // Each pass searches from the start again after the erase. Two blocks therefore take two passes,
  // and the text between them stays.
  for (size_t start; (start = document.find(open)) != std::string::npos;) {
    const size_t end = document.find(close, start);
    // An unclosed <autoInstalls> ends the loop. It is left in place, together with everything
    // after it.
    if (end == std::string::npos) break;
    document.erase(start, end + close.size() - start);
  }
  return document;
}

// message goes into the XML unescaped; every call here passes a fixed literal.
void Answer(httplib::Response& response, int status, const char* message) {
  response.status = status;
  response.set_content(std::string("<error><code>") + std::to_string(status) + "</code><message>" +
                           message + "</message></error>",
                       "application/xml");
}

}  // namespace

void AddProductsRoutes(RouteTable& routes, const std::string& fixtures, bool autoInstalls) {
  routes.Add("GET", "/oravo-dez-external/core/v4/products/all",
             [fixtures, autoInstalls](const httplib::Request& request, const std::smatch&,
                                      httplib::Response& response) {
               // The handler returns void, so returning Answer's void result fills the response
               // and ends the handler in one step.
               if (!IsInstallersRequest(request)) return Answer(response, 400, "bad request");
               const std::string sapCode = request.get_param_value("sapCode");
               // For example, sapCode "ABC" reads "products-ABC.xml", and no sapCode reads
               // "products.xml".
               const std::string name =
                   sapCode.empty() ? "products.xml" : "products-" + sapCode + ".xml";
               std::string document;
               // The name check comes before the read, so a rejected code never reaches the disk.
               // It gets 404, not 400.
               if (!IsFixtureName(sapCode) || !ReadFile(fixtures + "/" + name, document))
                 return Answer(response, 404, "no such product");
               response.set_content(autoInstalls ? document : WithoutAutoInstalls(document),
                                    "application/xml");
             });
  routes.Add(
      "GET", "/oravo-dez-external/core/v3/features",
      [fixtures](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        if (!IsInstallersFeaturesRequest(request)) return Answer(response, 400, "bad request");
        std::string document;
        if (!ReadFile(fixtures + "/features.xml", document))
          return Answer(response, 404, "no features");
        response.set_content(document, "application/xml");
      });
  // The static content network's copy of the whole products document.
  routes.Add("GET", "/products/all/oqvx/osx10-64/response.xml",
             [fixtures, autoInstalls](const httplib::Request&, const std::smatch&,
                                      httplib::Response& response) {
               // This route checks nothing about the request: any GET to this path gets the
               // products document.
               std::string document;
               if (!ReadFile(fixtures + "/products.xml", document))
                 return Answer(response, 404, "no products");
               response.set_content(autoInstalls ? document : WithoutAutoInstalls(document),
                                    "application/xml");
             });
}

}  // namespace services_peer
