#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/StringUtils.h"
#include "testing/BuildSpeed.h"

namespace testing_support {

// One request as the local service server recorded it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // origin path, also for a request sent to it as a proxy;
                       // a CONNECT's target
  std::string query;   // raw text after "?"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string Header(const std::string& name) const {
    auto found = headers.find(StringUtils::ToLower(name));
    return found == headers.end() ? "" : found->second;
  }
  bool HasHeader(const std::string& name) const {
    return headers.count(StringUtils::ToLower(name)) != 0;
  }
};

// Runs the local service server (peers/services) on 127.0.0.1 while alive,
// keeping its port file and request journal in `folder` (the test's
// temporary root). A server that does not come up fails the calling test.
// Needs quorvane_use_local_services(<test target>).
class LocalServiceServer {
 public:
  // The "/fault/slow/" paths answer after this long: past any time-out a
  // test shortens (in a release build) to a few seconds, times the build's
  // slowness.
  static constexpr int kSlowSeconds = 15 * kBuildSlowdown;

  struct Options {
    bool https = true;
    // The server's certificate and key; the build's test services
    // certificate for 127.0.0.1 when empty.
    std::string certificate;
    std::string key;
    // Set: requests in proxy form must authenticate with them.
    std::string proxyUser;
    std::string proxyPassword;
    // "2" or "1,3": the requests with the right proxy credentials (counted
    // from 1) that the proxy refuses all the same.
    std::string proxyRefusals;
    // Also run a CONNECT proxy in front of the server (tunnelPort()), under
    // the same proxy credentials.
    bool tunnel = false;
    // Set: "/downloads/<name>" serves the files of this folder, with the
    // faults its "<name>.faults" scripts (peers/services/DownloadFiles.h).
    std::string downloads;
    // How the analytics event services answer (AnalyticsRoutes.cpp): "" well,
    // "500", "stall", "zir-ack-mismatch", "zir-ack-missing".
    std::string analyticsFault;
    // Each download response no faster than this many bytes per second; 0:
    // no cap.
    uint64_t downloadRate = 0;
    // Set: the package service's routes serve this folder (a copy of the
    // build's PackageService/, peers/services/ServiceRoutes.h).
    std::string packageService;
    // How the sign-in page's user signs in: "page", "type3" or "social"
    // (AddIdentityRoutes); "" as "page".
    std::string signInFlow;
    // False: the products documents list no products installed alongside
    // the launch product.
    bool autoInstalls = true;
  };

  explicit LocalServiceServer(const std::string& folder) : LocalServiceServer(folder, Options()) {}
  LocalServiceServer(const std::string& folder, const Options& options)
      : portFile_(folder + "/services.port"),
        tunnelPortFile_(folder + "/tunnel.port"),
        journal_(folder + "/services.journal"),
        analyticsJournal_(folder + "/analytics.journal") {
    https_ = options.https;
    std::vector<std::string> arguments = {"--port-file", portFile_,    "--journal",
                                          journal_,      "--fixtures", QUORVANE_SERVICES_FIXTURES};
    if (options.https) {
      arguments.insert(arguments.end(),
                       {"--cert", Or(options.certificate, QUORVANE_SERVICES_CERTIFICATE), "--key",
                        Or(options.key, QUORVANE_SERVICES_KEY)});
    }
    if (!options.proxyUser.empty()) {
      arguments.insert(arguments.end(), {"--proxy-user", options.proxyUser, "--proxy-password",
                                         options.proxyPassword});
    }
    if (!options.proxyRefusals.empty())
      arguments.insert(arguments.end(), {"--proxy-refusals", options.proxyRefusals});
    if (options.tunnel) arguments.insert(arguments.end(), {"--tunnel-port-file", tunnelPortFile_});
    if (!options.downloads.empty())
      arguments.insert(arguments.end(), {"--downloads", options.downloads});
    arguments.insert(arguments.end(), {"--analytics-journal", analyticsJournal_});
    if (!options.analyticsFault.empty())
      arguments.insert(arguments.end(), {"--analytics-fault", options.analyticsFault});
    if (!options.packageService.empty())
      arguments.insert(arguments.end(), {"--package-service", options.packageService});
    if (!options.signInFlow.empty())
      arguments.insert(arguments.end(), {"--sign-in", options.signInFlow});
    if (!options.autoInstalls) arguments.insert(arguments.end(), {"--auto-installs", "off"});
    if (options.downloadRate != 0)
      arguments.insert(arguments.end(), {"--download-rate", std::to_string(options.downloadRate)});
    arguments.insert(arguments.end(), {"--slow-seconds", std::to_string(kSlowSeconds)});
    if (!KIVOUtils::ChildProcess::Start(QUORVANE_SERVICES_SERVER, arguments,
                                        KIVOUtils::ChildProcess::Output::kDiscard, pid_)) {
      ADD_FAILURE() << "Failed to start the local service server";
      pid_ = -1;
      return;
    }
    WaitForPort();
    // The server writes the tunnel's port file before its own.
    if (options.tunnel && port_ > 0 && !(std::ifstream(tunnelPortFile_) >> tunnelPort_))
      ADD_FAILURE() << "The local service server started no tunnel";
  }
  ~LocalServiceServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  LocalServiceServer(const LocalServiceServer&) = delete;
  LocalServiceServer& operator=(const LocalServiceServer&) = delete;

  int port() const { return port_; }
  // The CONNECT proxy's port; 0 without Options::tunnel.
  int tunnelPort() const { return tunnelPort_; }
  // "https://127.0.0.1:<port>" (or "http://...").
  std::string BaseUrl() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

  // The analytics events the server accepted (peers/services/testing/AnalyticsJournal.h).
  const std::string& analyticsJournal() const { return analyticsJournal_; }

  // Every request recorded so far, oldest first (the tunnel's CONNECTs among them).
  std::vector<RecordedRequest> Requests() const {
    std::vector<RecordedRequest> requests;
    std::ifstream in(journal_);
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream stream(line);
      if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, nullptr)) continue;
      RecordedRequest request{value["method"].asString(),
                              value["target"].asString(),
                              value["path"].asString(),
                              value["query"].asString(),
                              {},
                              value["body"].asString()};
      for (const std::string& name : value["headers"].getMemberNames())
        request.headers[StringUtils::ToLower(name)] = value["headers"][name].asString();
      requests.push_back(request);
    }
    return requests;
  }

 private:
  static std::string Or(const std::string& value, const char* fallback) {
    return value.empty() ? fallback : value;
  }

  // The server writes its port within a second; a loaded machine can take
  // many.
  void WaitForPort() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(portFile_);
      if (!(in >> port_)) port_ = 0;
      if (port_ > 0) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "The local service server ended (status " << status
                      << ") before it came up";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "The local service server did not come up within 60 s";
  }

  const std::string portFile_;
  const std::string tunnelPortFile_;
  const std::string journal_;
  const std::string analyticsJournal_;
  bool https_ = true;
  pid_t pid_ = -1;
  int port_ = 0;
  int tunnelPort_ = 0;
};

}  // namespace testing_support
