// The local web-services server: serves the installer's service routes on
// 127.0.0.1 over HTTP or HTTPS for tests and the demo.
//
//   services-server [--cert PEM --key PEM] [--port-file PATH] [--journal PATH]
//                   [--fixtures DIR] [--proxy-user NAME --proxy-password TEXT]
//                   [--proxy-refusals N,N...] [--tunnel-port-file PATH]
//                   [--downloads DIR [--download-rate BYTES]]
//                   [--package-service DIR] [--analytics-journal PATH]
//                   [--analytics-fault FAULT] [--sign-in page|type3|social]
//                   [--auto-installs on|off] [--slow-seconds N]
//
// It binds a free port, writes it to the port file (whole, through a rename)
// and to standard output, and serves until it is killed or the process that
// started it ends. With proxy
// credentials, a request in proxy form ("GET http://host/path") must carry
// them as Basic "Proxy-Authorization", else it is answered 407; an accepted
// one is served from the same routes by its path. The proxy refusals number
// the requests with the right credentials that are refused all the same
// (ProxyAuthenticator). With a tunnel port file the server also runs a
// CONNECT proxy in front of its own port (ProxyTunnel), under the same
// credentials; that file is written before the port file. With a downloads
// folder, "/downloads/<name>" serves its files (DownloadFiles), each response
// no faster than the download rate (bytes per second) when one is given.
// With a package-service folder, the package service's routes serve it
// (AddPackageServiceRoutes), at the same rate.
// The analytics event services keep their journal and play their fault as
// AnalyticsRoutes says. With "--auto-installs off" the products documents
// list no products installed alongside others. The sign-in page's user signs in the way "--sign-in"
// says (AddIdentityRoutes). A path under "/fault/<kind>/" plays a failing service
// (PlayFault); its "slow" kind answers after the slow seconds (15 unless
// given). The server answers up to 64 connections at once.
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "peers/services/ProxyAuthenticator.h"
#include "peers/services/ProxyTunnel.h"
#include "peers/services/RequestJournal.h"
#include "peers/services/ServiceRoutes.h"

namespace {

using services_peer::ProxyAuthenticator;
using services_peer::ProxyTunnel;
using services_peer::RequestJournal;
using services_peer::RouteTable;

struct Options {
  std::string certificate, key, portFile, journal, fixtures, proxyUser, proxyPassword;
  std::string tunnelPortFile;
  std::string downloads;
  std::string analyticsJournal, analyticsFault;
  std::string packageService;
  std::string signInFlow = "page";
  uint64_t downloadRate = 0;
  unsigned slowSeconds = 15;
  bool autoInstalls = true;
  std::set<int> proxyRefusals;
};

// Connections answered at once.
constexpr size_t kConnections = 64;

template <typename T>
bool ParseNumber(const std::string& text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "2" or "1,3": positive numbers separated by commas.
bool ParseNumbers(const std::string& text, std::set<int>& numbers) {
  const char* next = text.data();
  const char* end = next + text.size();
  while (true) {
    int number = 0;
    const auto [stop, error] = std::from_chars(next, end, number);
    if (error != std::errc() || number <= 0) return false;
    numbers.insert(number);
    if (stop == end) return true;
    if (*stop != ',') return false;
    next = stop + 1;
  }
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    bool parsed = true;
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
    else if (name == "--tunnel-port-file")
      options.tunnelPortFile = value;
    else if (name == "--downloads")
      options.downloads = value;
    else if (name == "--analytics-journal")
      options.analyticsJournal = value;
    else if (name == "--analytics-fault")
      options.analyticsFault = value;
    else if (name == "--package-service")
      options.packageService = value;
    else if (name == "--sign-in") {
      options.signInFlow = value;
      parsed = value == "page" || value == "type3" || value == "social";
    } else if (name == "--auto-installs") {
      options.autoInstalls = value == "on";
      parsed = value == "on" || value == "off";
    } else if (name == "--download-rate")
      parsed = ParseNumber(value, options.downloadRate);
    else if (name == "--slow-seconds")
      parsed = ParseNumber(value, options.slowSeconds);
    else
      parsed = name == "--proxy-refusals" && ParseNumbers(value, options.proxyRefusals);
    if (!parsed) return false;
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

// A path under "/fault/<kind>/" is answered as the kind says, whatever
// service it names, so that a client's base address can point at a failing
// service: "401", "500", "malformed" (200 with truncated JSON), "html" (200
// with a page), "slow" (200 after `slowSeconds`).
bool PlayFault(const std::string& path, unsigned slowSeconds, httplib::Response& response) {
  static const std::regex kFault("/fault/([a-z0-9]+)/.*");
  std::smatch match;
  if (!std::regex_match(path, match, kFault)) return false;
  const std::string kind = match[1];
  if (kind == "401" || kind == "500") {
    response.status = std::stoi(kind);
    response.set_content("{\"error\":\"fault " + kind + "\"}", "application/json");
  } else if (kind == "malformed") {
    response.set_content("{\"device_token\":\"dt-", "application/json");
  } else if (kind == "html") {
    response.set_content("<html><body>maintenance</body></html>", "text/html");
  } else if (kind == "slow") {
    std::this_thread::sleep_for(std::chrono::seconds(slowSeconds));
    response.set_content("{}", "application/json");
  } else {
    response.status = 404;
    response.set_content("no such fault", "text/plain");
  }
  return true;
}

void Dispatch(ProxyAuthenticator& proxy, const RouteTable& routes, RequestJournal& journal,
              unsigned slowSeconds, const httplib::Request& request, httplib::Response& response) {
  const bool proxyForm = request.target.find("://") != std::string::npos;
  const std::string path = OriginPath(request.path);
  journal.Record(request, path);
  if (proxyForm && !proxy.Admits(request.get_header_value("Proxy-Authorization"))) {
    // The refusal is the proxy's own answer: the server library must not cut
    // it down to the range the request asked of the resource.
    const_cast<httplib::Request&>(request).ranges.clear();
    response.status = 407;
    response.set_header("Proxy-Authenticate", services_peer::kProxyChallenge);
    response.set_content(services_peer::kProxyRefusalBody, "text/plain");
    return;
  }
  if (PlayFault(path, slowSeconds, response)) return;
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

// Leaves `tunnel` empty when no tunnel is asked for; false when one is but
// cannot start.
bool StartTunnel(const Options& options, ProxyAuthenticator& proxy, RequestJournal& journal,
                 int port, std::unique_ptr<ProxyTunnel>& tunnel) {
  if (options.tunnelPortFile.empty()) return true;
  tunnel = std::make_unique<ProxyTunnel>(proxy, journal, port);
  const int tunnelPort = tunnel->Start();
  return tunnelPort > 0 && WritePortFile(options.tunnelPortFile, tunnelPort);
}

void Route(httplib::Server& server, const httplib::Server::Handler& dispatch) {
  server.Get(".*", dispatch);
  server.Post(".*", dispatch);
  server.Put(".*", dispatch);
  server.Delete(".*", dispatch);
  server.Patch(".*", dispatch);
  server.Options(".*", dispatch);
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies without stopping its server takes the server with it.
  const pid_t starter = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter) return 3;
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "services-server: bad arguments\n";
    return 2;
  }
  RouteTable routes;
  services_peer::AddProductsRoutes(routes, options.fixtures, options.autoInstalls);
  services_peer::AddAudienceRoutes(routes);
  services_peer::AddIdentityRoutes(routes, options.signInFlow);
  services_peer::AddSurveyRoutes(routes);
  services_peer::AddCarouselRoutes(routes);
  services_peer::AddNotificationRoutes(routes);
  services_peer::AddTransportRoutes(routes);
  services_peer::AddAnalyticsRoutes(routes, options.analyticsJournal, options.analyticsFault);
  if (!options.downloads.empty())
    services_peer::AddDownloadRoutes(routes, options.downloads, options.downloadRate);
  if (!options.packageService.empty())
    services_peer::AddPackageServiceRoutes(routes, options.packageService, options.downloadRate);
  RequestJournal journal(options.journal);
  ProxyAuthenticator proxy(options.proxyUser, options.proxyPassword, options.proxyRefusals);

  std::unique_ptr<httplib::Server> server = MakeServer(options);
  if (!server) {
    std::cerr << "services-server: cannot load the certificate or key\n";
    return 1;
  }
  // Segmented downloads hold many connections at once.
  server->new_task_queue = [] { return new httplib::ThreadPool(kConnections); };
  Route(*server, [&](const httplib::Request& request, httplib::Response& response) {
    Dispatch(proxy, routes, journal, options.slowSeconds, request, response);
  });
  const int port = server->bind_to_any_port("127.0.0.1");
  std::unique_ptr<ProxyTunnel> tunnel;
  if (port <= 0 || !StartTunnel(options, proxy, journal, port, tunnel) ||
      !WritePortFile(options.portFile, port)) {
    std::cerr << "services-server: cannot bind 127.0.0.1\n";
    return 1;
  }
  std::cout << "services-server listening on 127.0.0.1:" << port << std::endl;
  return server->listen_after_bind() ? 0 : 1;
}
