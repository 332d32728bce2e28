#include "foundation/utils/HTTPConnector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/testing/RawSocketServer.h"
#include "foundation/utils/testing/ScopedEnv.h"
#include "foundation/utils/testing/TempRoot.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "peers/services/ServiceRoutes.h"
#include "peers/services/testing/LocalServiceServer.h"

namespace {

using KIVOUtils::HTTPConnector;
using KIVOUtils::HTTPRequest;
using testing_support::LocalServiceServer;
using testing_support::RawSocketServer;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

constexpr char kUntouched[] = "untouched";
constexpr char kProxyUser[] = "proxy-user";
constexpr char kProxyPassword[] = "proxy-secret";
constexpr char kProxyRefusal[] = "proxy authentication required";

std::string Basic(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  std::string encoded;
  EXPECT_TRUE(StringUtils::EncodeDataInBase64(pair.data(), static_cast<int>(pair.size()), encoded));
  return "Basic " + encoded;
}

// Every test trusts the build's services authority, never anything less, and
// starts without a proxy from the environment.
class HTTPConnectorTest : public ::testing::Test {
 protected:
  TempRoot root_;
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  ScopedEnv httpProxy_{"http_proxy", nullptr};
  ScopedEnv httpsProxy_{"https_proxy", nullptr};
  ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", nullptr};
  ScopedEnv noProxy_{"no_proxy", nullptr};
  ScopedEnv noProxyUpper_{"NO_PROXY", nullptr};
};

// Where a case sends its request.
enum class Target {
  kServer,       // the local server over HTTPS
  kProxy,        // through the local server as an HTTP proxy demanding credentials
  kOtherRoot,    // a server whose certificate comes from an untrusted root
  kClosedPort,   // nothing listens
  kSilent,       // connections queue and are never accepted
  kHangUp,       // the connection closes without a reply
};

TEST_F(HTTPConnectorTest, AnswersTheResultCodeOfEachOutcome) {
  struct Case {
    const char* name;
    Target target;
    std::string path;
    std::string proxyUser;  // "" leaves the connector without credentials
    int timeout;
    bool cancel;
    int expected;
    std::string expectedBody;
    int expectedRequests;  // as the server recorded them; -1 when no server
    std::string lastProxyAuthorization;
  };
  const std::string plain = services_peer::kGzipRoutePlainText;
  const std::string corrupt("\x1f\x8b\x08\x00not gzip at all", 19);
  const Case cases[] = {
      {"success", Target::kServer, "/test/status/200", "", 10, false, 0, "status 200", 1, ""},
      {"client error", Target::kServer, "/test/status/404", "", 10, false, 404, "status 404", 1, ""},
      {"server error", Target::kServer, "/test/status/503", "", 10, false, 503, "status 503", 1, ""},
      {"redirect not followed", Target::kServer, "/test/redirect", "", 10, false, 0, "moved", 1, ""},
      {"gzip body inflated", Target::kServer, "/test/gzip", "", 10, false, 0, plain, 1, ""},
      {"x-gzip body inflated", Target::kServer, "/test/gzip?encoding=x-gzip", "", 10, false, 0,
       plain, 1, ""},
      {"corrupt gzip kept raw", Target::kServer, "/test/gzip-corrupt", "", 10, false, 0, corrupt, 1,
       ""},
      {"time-out", Target::kServer, "/test/slow/4000", "", 1, false, 2, kUntouched, 1, ""},
      {"cancelled", Target::kServer, "/test/slow/8000", "", 30, true, 5, kUntouched, 1, ""},
      {"dropped mid-body", Target::kServer, "/test/drop", "", 10, false, 68, kUntouched, 1, ""},
      {"untrusted root", Target::kOtherRoot, "/test/status/200", "", 10, false, 97, kUntouched, 0,
       ""},
      {"refused", Target::kClosedPort, "/test/status/200", "", 10, false, 65, kUntouched, -1, ""},
      {"time-out while connecting", Target::kSilent, "/", "", 1, false, 2, kUntouched, -1, ""},
      {"no response at all", Target::kHangUp, "/", "", 10, false, 5, kUntouched, -1, ""},
      {"proxy credentials accepted", Target::kProxy, "/test/status/200", kProxyUser, 10, false, 0,
       "status 200", 2, Basic(kProxyUser, kProxyPassword)},
      {"proxy credentials refused", Target::kProxy, "/test/status/200", "someone-else", 10, false,
       191, kProxyRefusal, 3, Basic("someone-else", kProxyPassword)},
      {"proxy without credentials", Target::kProxy, "/test/status/200", "", 10, false, 191,
       kProxyRefusal, 2, Basic("", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot caseRoot;
    LocalServiceServer::Options options;
    if (c.target == Target::kOtherRoot) {
      options.certificate = QUORVANE_SERVICES_OTHER_CERTIFICATE;
      options.key = QUORVANE_SERVICES_OTHER_KEY;
    }
    if (c.target == Target::kProxy) {
      options.https = false;
      options.proxyUser = kProxyUser;
      options.proxyPassword = kProxyPassword;
    }
    LocalServiceServer server(caseRoot.path(), options);
    std::string base = server.BaseUrl();
    std::unique_ptr<RawSocketServer> raw;
    if (c.target == Target::kSilent || c.target == Target::kClosedPort) {
      raw = std::make_unique<RawSocketServer>(RawSocketServer::Mode::kSilent);
      base = "https://127.0.0.1:" + std::to_string(raw->port());
    }
    if (c.target == Target::kHangUp) {
      raw = std::make_unique<RawSocketServer>(RawSocketServer::Mode::kHangUp);
      base = "http://127.0.0.1:" + std::to_string(raw->port());
    }
    if (c.target == Target::kClosedPort) raw.reset();  // nothing listens on that port now
    // Through the proxy, the host need not exist: only the proxy resolves it.
    if (c.target == Target::kProxy) base = "http://products.invalid";
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server.port());
    ScopedEnv httpProxy("http_proxy", c.target == Target::kProxy ? proxy.c_str() : nullptr);

    HTTPConnector connector;
    if (!c.proxyUser.empty()) connector.setProxyCredentials(c.proxyUser, kProxyPassword);
    HTTPRequest request;
    request.url = base + c.path;
    request.method = "GET";
    request.timeout = c.timeout;
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([&] {
        while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(HTTPConnector::CancelRequest(connector.getCancelPortGUID()));
      });
    }
    std::map<std::string, std::string> headers;
    std::string body = kUntouched;
    EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), c.expected);
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(body, c.expectedBody);
    if (c.expectedRequests >= 0) {
      const auto requests = server.Requests();
      ASSERT_EQ(static_cast<int>(requests.size()), c.expectedRequests);
      if (!requests.empty()) {
        EXPECT_EQ(requests.back().Header("Proxy-Authorization"), c.lastProxyAuthorization);
      }
    }
  }
}

}  // namespace
