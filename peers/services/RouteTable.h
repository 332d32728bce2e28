#pragma once

#include <httplib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace services_peer {

// `match` holds the route pattern's groups over the request's path.
using Handler = std::function<void(const httplib::Request& request, const std::smatch& match,
                                   httplib::Response& response)>;

// The server's routes: a method and a path pattern (the whole path must
// match) per handler, tried in the order they were added. Each service
// family adds its own routes from its own file.
class RouteTable {
 public:
  void Add(const std::string& method, const std::string& pattern, Handler handler);
  // The first route for `method` whose pattern matches `path`, with the
  // pattern's groups in `match`; null when none does.
  const Handler* Find(const std::string& method, const std::string& path, std::smatch& match) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace services_peer
