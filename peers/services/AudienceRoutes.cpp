#include "peers/services/ServiceRoutes.h"

namespace services_peer {

void AddAudienceRoutes(RouteTable& routes) {
  // The installer's sync: the fixed partner id, then the user and visitor ids.
  routes.Add("GET", "/ibs:dpid=813&dpuuid=[^&]+&d_uuid=[^&]+",
             [](const httplib::Request&, const std::smatch&, httplib::Response& response) {
               response.set_content("{}", "application/json");
             });
}

}  // namespace services_peer
