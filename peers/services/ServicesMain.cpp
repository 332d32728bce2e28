// The local web-services server: serves the installer's service routes on
// 127.0.0.1 over HTTP or HTTPS for tests and the demo.
//
//   services-server [--cert PEM --key PEM] [--port-file PATH] [--journal PATH]
//                   [--fixtures DIR] [--proxy-user NAME --proxy-password TEXT]
//
// It binds a free port, writes it to the port file (whole, through a rename)
// and to standard output, and serves until it is killed. With proxy
// credentials, a request in proxy form ("GET http://host/path") must carry
// them as Basic "Proxy-Authorization", else it is answered 407; an accepted
// one is served from the same routes by its path.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "foundation/utils/StringUtils.h"
#include "peers/services/RequestJournal.h"
#include "peers/services/ServiceRoutes.h"

namespace {

using services_peer::RequestJournal;
using services_peer::RouteTable;

struct Options {
  std::string certificate, key, portFile, journal, fixtures, proxyUser, proxyPassword;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--cert")
      options.certificate = value;
    else if (name == "--key")
      options.key = value;
    else if (name == "--port-file")
      options.portFile = value;
    else if (name == "--journal")
      options.journal = value;
    else if (name == "--fixtures")
      options.fixtures = value;
    else if (name == "--proxy-user")
      options.proxyUser = value;
    else if (name == "--proxy-password")
      options.proxyPassword = value;
    else
      return false;
  }
  return argc % 2 == 1;
}

// "http://host:port/a?b" -> "/a"; a path already in origin form is kept.
std::string OriginPath(const std::string& path) {
  const size_t scheme = path.find("://");
  if (scheme == std::string::npos) return path;
  const size_t slash = path.find('/', scheme + 3);
  return slash == std::string::npos ? "/" : path.substr(slash);
}

bool ProxyAuthorized(const Options& options, const httplib::Request& request) {
  if (options.proxyUser.empty()) return true;
  const std::string pair = options.proxyUser + ":" + options.proxyPassword;
  std::string expected;
  if (!StringUtils::EncodeDataInBase64(pair.data(), static_cast<int>(pair.size()), expected))
    return false;
  return request.get_header_value("Proxy-Authorization") == "Basic " + expected;
}

void Dispatch(const Options& options, const RouteTable& routes, RequestJournal& journal,
              const httplib::Request& request, httplib::Response& response) {
  const bool proxyForm = request.target.find("://") != std::string::npos;
  const std::string path = OriginPath(request.path);
  journal.Record(request, path);
  if (proxyForm && !ProxyAuthorized(options, request)) {
    response.status = 407;
    response.set_header("Proxy-Authenticate", "Basic realm=\"services proxy\"");
    response.set_content("proxy authentication required", "text/plain");
    return;
  }
  std::smatch match;
  const services_peer::Handler* handler = routes.Find(request.method, path, match);
  if (handler == nullptr) {
    response.status = 404;
    response.set_content("no route", "text/plain");
    return;
  }
  (*handler)(request, match, response);
}

bool WritePortFile(const std::string& path, int port) {
  if (path.empty()) return true;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
  if (options.certificate.empty()) return std::make_unique<httplib::Server>();
  auto server =
      std::make_unique<httplib::SSLServer>(options.certificate.c_str(), options.key.c_str());
  if (!server->is_valid()) return nullptr;
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "services-server: bad arguments\n";
    return 2;
  }
  RouteTable routes;
  services_peer::AddProductsRoutes(routes, options.fixtures);
  services_peer::AddAudienceRoutes(routes);
  services_peer::AddNotificationRoutes(routes);
  services_peer::AddTransportRoutes(routes);
  RequestJournal journal(options.journal);

  std::unique_ptr<httplib::Server> server = MakeServer(options);
  if (!server) {
    std::cerr << "services-server: cannot load the certificate or key\n";
    return 1;
  }
  auto dispatch = [&](const httplib::Request& request, httplib::Response& response) {
    Dispatch(options, routes, journal, request, response);
  };
  server->Get(".*", dispatch);
  server->Post(".*", dispatch);
  server->Put(".*", dispatch);
  server->Delete(".*", dispatch);
  server->Patch(".*", dispatch);
  server->Options(".*", dispatch);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0 || !WritePortFile(options.portFile, port)) {
    std::cerr << "services-server: cannot bind 127.0.0.1\n";
    return 1;
  }
  std::cout << "services-server listening on 127.0.0.1:" << port << std::endl;
  return server->listen_after_bind() ? 0 : 1;
}
