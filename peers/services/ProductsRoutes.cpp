#include <fstream>
#include <sstream>

#include "peers/services/ServiceRoutes.h"

namespace services_peer {

namespace {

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
  for (char c : sapCode)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

void AddProductsRoutes(RouteTable& routes, const std::string& fixtures) {
  routes.Add(
      "GET", "/oravo-dez-external/core/v4/products/all",
      [fixtures](const httplib::Request& request, const std::smatch&, httplib::Response& response) {
        const std::string sapCode = request.get_param_value("sapCode");
        const std::string name = sapCode.empty() ? "products.xml" : "products-" + sapCode + ".xml";
        std::string document;
        if (!IsFixtureName(sapCode) || !ReadFile(fixtures + "/" + name, document)) {
          response.status = 404;
          response.set_content(
              "<error><code>404</code><message>no such product"
              "</message></error>",
              "application/xml");
          return;
        }
        response.set_content(document, "application/xml");
      });
}

}  // namespace services_peer
