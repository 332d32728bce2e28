/*
 * Keeps routes in the order they were added and answers the first whose method is equal and whose
 * pattern matches the whole path.
 */
#include "peers/services/RouteTable.h"

namespace services_peer {

void RouteTable::Add(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

const Handler* RouteTable::Find(const std::string& method, const std::string& path,
                                std::smatch& match) const {
  // match refers into path, so path must outlive any use of the groups.
  for (const Route& route : routes_)
    if (route.method == method && std::regex_match(path, match, route.pattern))
      return &route.handler;
  return nullptr;
}

}  // namespace services_peer
