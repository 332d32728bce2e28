#include "peers/services/ServiceRoutes.h"

namespace services_peer {

void AddAudienceRoutes(RouteTable& routes) {
  routes.Add("GET", "/ibs:.*",
             [](const httplib::Request&, const std::smatch&, httplib::Response& response) {
               response.set_content("{}", "application/json");
             });
}

}  // namespace services_peer
