#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "peers/services/testing/AnalyticsJournal.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace testing_support {

// A temporary root whose facts file points both analytics services, in
// every environment, at a local service server started in it, which the
// HTTP layer trusts (QUORVANE_CA_FILE); no proxy applies.
class AnalyticsServer {
 public:
  explicit AnalyticsServer(const std::string& fault = "") : server_(root_.path(), Options(fault)) {
    std::ofstream(root_.Under(".platform-facts.json")) << FactsWithHosts(server_.BaseUrl());
  }

  // Every analytics service key (AnalyticsHosts::Key) set to `baseUrl`.
  static std::string FactsWithHosts(const std::string& baseUrl) {
    std::string services;
    for (const char* key : {"ingest.stage", "ingest.production", "zir.development", "zir.qa",
                            "zir.stage", "zir.production"})
      services += std::string(services.empty() ? "" : ",") + "\"" + key + "\":\"" + baseUrl + "\"";
    return "{\"services\":{" + services + "}}";
  }

  const TempRoot& root() const { return root_; }
  const LocalServiceServer& server() const { return server_; }
  std::vector<JournalEvent> Events(const std::string& pipeline = "") const {
    return ReadAnalyticsJournal(server_.analyticsJournal(), pipeline);
  }
  // The requests to `path` as the server recorded them.
  std::vector<RecordedRequest> Posts(const std::string& path) const {
    std::vector<RecordedRequest> posts;
    for (const RecordedRequest& request : server_.Requests())
      if (request.path == path) posts.push_back(request);
    return posts;
  }

 private:
  static LocalServiceServer::Options Options(const std::string& fault) {
    LocalServiceServer::Options options;
    options.analyticsFault = fault;
    return options;
  }

  TempRoot root_;
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  ScopedEnv httpProxy_{"http_proxy", nullptr};
  ScopedEnv httpsProxy_{"https_proxy", nullptr};
  ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", nullptr};
  ScopedEnv noProxy_{"no_proxy", nullptr};
  LocalServiceServer server_;
};

}  // namespace testing_support
