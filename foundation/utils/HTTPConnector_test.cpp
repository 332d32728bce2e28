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
#include "peers/services/TransportFixtures.h"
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
  kServer,      // the local server over HTTPS
  kServerPort,  // the same, its port in the request's port field
  kProxy,       // through the local server as an HTTP proxy demanding credentials
  kOtherRoot,   // a server whose certificate comes from an untrusted root
  kClosedPort,  // nothing listens
  kSilent,      // connections queue and are never accepted
  kHangUp,      // the connection closes without a reply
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
      {"explicit https port", Target::kServerPort, "/test/status/200", "", 10, false, 0,
       "status 200", 1, ""},
      {"client error", Target::kServer, "/test/status/404", "", 10, false, 404, "status 404", 1,
       ""},
      {"server error", Target::kServer, "/test/status/503", "", 10, false, 503, "status 503", 1,
       ""},
      {"redirect not followed", Target::kServer, "/test/redirect", "", 10, false, 0, "moved", 1,
       ""},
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
      {"server challenge after the proxy", Target::kProxy, "/test/status/401", kProxyUser, 10,
       false, 401, "status 401", 3, Basic(kProxyUser, kProxyPassword)},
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
    if (c.target == Target::kServerPort) {
      request.url = "https://127.0.0.1";
      request.port = server.port();
      request.path = c.path;
    }
    request.method = "GET";
    request.timeout = c.timeout;
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([&] {
        // Once the server has the request, the send waits on its port.
        for (int i = 0; i < 500 && server.Requests().empty(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

TEST_F(HTTPConnectorTest, SendsTheRequestAsComposed) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    std::map<std::string, std::string> headers;
    bool compression;
    std::string sentBody;
    // Expected header values as the server got them; "" for an absent header.
    std::map<std::string, std::string> sentHeaders;
  };
  const std::string large(123456, 'x');
  const Case cases[] = {
      {"defaults",
       "GET",
       "",
       {},
       false,
       "",
       {{"User-Agent", "Quorvane"},
        {"Content-Type", "text/xml; charset=utf-8"},
        {"Connection", "close"},
        {"Accept-Encoding", ""},
        {"Content-Length", ""}}},
      {"compression asked", "GET", "", {}, true, "", {{"Accept-Encoding", "compress, gzip"}}},
      {"own user agent",
       "GET",
       "",
       {{"User-Agent", "Probe/1"}},
       false,
       "",
       {{"User-Agent", "Probe/1"}}},
      {"own user agent in other letters",
       "GET",
       "",
       {{"user-agent", "probe/2"}},
       false,
       "",
       {{"User-Agent", "probe/2"}}},
      {"caller headers",
       "GET",
       "",
       {{"x-oravo-app-id", "Q"}, {"Accept", "application/xml"}},
       false,
       "",
       {{"x-oravo-app-id", "Q"}, {"Accept", "application/xml"}}},
      {"post with a body",
       "POST",
       std::string(1234, 'b'),
       {},
       false,
       std::string(1234, 'b'),
       {{"Content-Length", "1234"}}},
      {"large put", "PUT", large, {}, false, large, {{"Content-Length", "123456"}}},
  };
  LocalServiceServer server(root_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request;
    request.url = server.BaseUrl() + "/test/status/200";
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    request.compression = c.compression;
    HTTPConnector connector;
    std::map<std::string, std::string> headers;
    std::string body;
    connector.sendHTTPRequest(request, &headers, body);
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_TRUE(sent.body == c.sentBody) << sent.body.size() << " bytes sent";
    for (const auto& [name, value] : c.sentHeaders) EXPECT_EQ(sent.Header(name), value) << name;
  }
}

TEST_F(HTTPConnectorTest, FramesTheBodyAsTheMethodAsks) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    std::string requestLine;
    std::string contentLength;  // the header line as sent; "" for none
  };
  const Case cases[] = {
      {"length in a field of five", "POST", std::string(42, 'a'), "POST / HTTP/1.1",
       "Content-Length:    42\r\n"},
      {"four digits", "PUT", std::string(1234, 'a'), "PUT / HTTP/1.1", "Content-Length:  1234\r\n"},
      {"six digits", "POST", std::string(123456, 'a'), "POST / HTTP/1.1",
       "Content-Length: 123456\r\n"},
      {"post without a body", "POST", "", "POST / HTTP/1.1", ""},
      {"methods are case-sensitive", "post", "ignored", "post / HTTP/1.1", ""},
      {"no body for other methods", "PATCH", "ignored", "PATCH / HTTP/1.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocketServer recorder(RawSocketServer::Mode::kRecord);
    HTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(recorder.port()) + "/";
    request.method = c.method;
    request.body = c.body;
    HTTPConnector connector;
    std::map<std::string, std::string> headers;
    std::string body;
    EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), 0);
    const auto heads = recorder.Heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind(c.requestLine + "\r\n", 0), 0u) << heads[0];
    if (c.contentLength.empty()) {
      EXPECT_EQ(heads[0].find("Content-Length"), std::string::npos) << heads[0];
    } else {
      EXPECT_NE(heads[0].find(c.contentLength), std::string::npos) << heads[0];
    }
  }
}

TEST_F(HTTPConnectorTest, LogsTheRequestWithoutItsAuthorization) {
  RawSocketServer recorder(RawSocketServer::Mode::kRecord);
  testing_support::UtilityLogCapture log;
  HTTPRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(recorder.port()) + "/";
  request.method = "POST";
  request.body = "<q/>";
  request.headers = {{"Authorization", "Bearer secret"}, {"x-trace", "7"}};
  request.timeout = 9;
  HTTPConnector connector;
  std::map<std::string, std::string> headers;
  std::string body;
  EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), 0);
  EXPECT_TRUE(
      log.Has(kivo::INFO, "Sending HTTP request message:\nMethod = POST\nURL = " + request.url +
                              "\nRequest headers:\nx-trace : 7\nMessage body: <q/>"
                              "Timeout: 9\nCompression: false"));
  EXPECT_FALSE(log.HasAtAnyLevel("Bearer secret"));
  EXPECT_TRUE(log.Has(kivo::INFO, "Received HTTP response:\nURL = " + request.url +
                                      "\nResponse code = 200\nResponse headers:\n"));
  ASSERT_EQ(recorder.Heads().size(), 1u);
  EXPECT_NE(recorder.Heads()[0].find("Authorization: Bearer secret\r\n"), std::string::npos);
}

TEST_F(HTTPConnectorTest, RefusesARequestWithoutUrlOrMethod) {
  struct Case {
    const char* name;
    std::string url;
    std::string method;
  };
  const Case cases[] = {{"no url", "", "GET"}, {"no method", "https://127.0.0.1:1/", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::UtilityLogCapture log;
    HTTPRequest request;
    request.url = c.url;
    request.method = c.method;
    HTTPConnector connector;
    std::map<std::string, std::string> headers;
    std::string body = kUntouched;
    EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), 4);
    EXPECT_EQ(body, kUntouched);
    EXPECT_TRUE(log.Has(kivo::ERROR, "Invalid arguments to SendHTTPRequest"));
    EXPECT_FALSE(log.HasAtAnyLevel("Sending HTTP request message"));
  }
  HTTPConnector connector;
  EXPECT_FALSE(connector.setProxyCredentials("", "password"));
}

TEST(HTTPConnectorUrls, AddsQueryParameters) {
  struct Case {
    const char* name;
    std::string url;
    std::multimap<std::string, std::string> params;
    std::string expected;
  };
  const Case cases[] = {
      {"after an own query", "https://h/p?x=1", {{"a", "1"}}, "https://h/p?x=1&a=1"},
      {"first parameters", "https://h/p", {{"a", "1"}, {"b", "2"}}, "https://h/p?a=1&b=2"},
      {"unescaped", "https://h/p", {{"q", "a b&c"}}, "https://h/p?q=a b&c"},
      {"none", "https://h/p", {}, "https://h/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HTTPConnector::AddQueryParamsToUrl(c.url, c.params), c.expected);
  }
}

TEST(HTTPConnectorUrls, SplitsAUrlIntoHostPathAndPort) {
  struct Case {
    const char* name;
    std::string url;
    std::string host;
    std::string path;
    int port;
  };
  const Case cases[] = {
      {"https keeps an explicit port", "https://h.example:8443/a/b", "h.example", "a/b", 8443},
      {"https without a port", "https://h.example/a", "h.example", "a", 443},
      {"http host alone", "http://h.example", "h.example", "", 80},
      {"http with a port", "http://h.example:8080/x", "h.example", "x", 8080},
      {"no scheme", "h.example/x", "h.example", "x", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request;
    EXPECT_TRUE(HTTPConnector::FillHttpRequestFromUrl(c.url, request));
    EXPECT_EQ(request.url, c.host);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.port, c.port);
  }
}

}  // namespace
