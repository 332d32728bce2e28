/*
 * Drives HTTPConnector against a local service server, which can serve HTTPS, act as a plain HTTP
 * proxy or a CONNECT tunnel that demands credentials, or present other certificates. It also runs
 * raw socket listeners that record, stay silent or hang up, and a local tinyproxy. Each case
 * checks the result code, the body, the requests the server recorded with their
 * Proxy-Authorization, and the log. The fixture trusts only the build's services authority and
 * clears the proxy variables, so each case sets just the proxy it needs.
 */
#include "foundation/utils/HTTPConnector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "peers/services/TransportFixtures.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/BuildSpeed.h"
#include "testing/RawSocketServer.h"
#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/Tinyproxy.h"
#include "testing/WaitUntil.h"

namespace {

using KIVOUtils::HTTPConnector;
using KIVOUtils::HTTPRequest;
using testing_support::LocalServiceServer;
using testing_support::RawSocketServer;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

// The body's starting value: a case that still shows it proves responseBody was never replaced.
constexpr char kUntouched[] = "untouched";
constexpr char kProxyUser[] = "proxy-user";
constexpr char kProxyPassword[] = "proxy-secret";
// The body the local proxy's 407 carries; it reaches the caller only through the plain proxy,
// since a refused CONNECT brings none.
constexpr char kProxyRefusal[] = "proxy authentication required";

// The expected Proxy-Authorization value: "Basic " plus the base64 of "user:password"; Basic("",
// "") is what empty credentials send.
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
  kServer,                  // the local server over HTTPS
  kServerPort,              // the same, its port in the request's port field
  kProxy,                   // through the local server as an HTTP proxy demanding credentials
  kProxyRefusingSecondUse,  // the same proxy, refusing the second request with them
  kProxyRefusingFirstAndThirdUse,  // the same proxy, refusing the first and the third
  kTunnel,  // HTTPS through the local server's CONNECT tunnel demanding credentials
  kTunnelRefusingSecondUse,  // the same tunnel, refusing the second request with them
  kTunnelToOtherRoot,        // the tunnel, to a server whose chain ends in an untrusted root
  kOtherRoot,                // a server whose chain ends in an untrusted root
  kNoRoot,                   // a server whose certificate's issuer is unknown: no root is reached
  kExpired,                  // a server whose certificate has expired
  kOtherName,                // the server, by a name its certificate does not hold
  kClosedPort,               // nothing listens
  kSilent,                   // connections queue and are never accepted
  kHangUp,                   // the connection closes without a reply
};

bool ThroughProxy(Target target) {
  return target == Target::kProxy || target == Target::kProxyRefusingSecondUse ||
         target == Target::kProxyRefusingFirstAndThirdUse;
}

bool ThroughTunnel(Target target) {
  return target == Target::kTunnel || target == Target::kTunnelRefusingSecondUse ||
         target == Target::kTunnelToOtherRoot;
}

// Picks the certificate for the TLS cases, the proxy credentials for the proxy and tunnel cases,
// and which uses of the credentials are refused: "2" refuses the second request carrying them,
// "1,3" the first and third.
LocalServiceServer::Options ServerOptions(Target target) {
  LocalServiceServer::Options options;
  switch (target) {
    case Target::kOtherRoot:
    case Target::kTunnelToOtherRoot:
      options.certificate = QUORVANE_SERVICES_OTHER_CHAIN;
      options.key = QUORVANE_SERVICES_OTHER_KEY;
      break;
    case Target::kNoRoot:
      options.certificate = QUORVANE_SERVICES_OTHER_CERTIFICATE;
      options.key = QUORVANE_SERVICES_OTHER_KEY;
      break;
    case Target::kExpired:
      options.certificate = QUORVANE_SERVICES_EXPIRED_CERTIFICATE;
      options.key = QUORVANE_SERVICES_EXPIRED_KEY;
      break;
    default:
      break;
  }
  if (ThroughProxy(target) || ThroughTunnel(target)) {
    options.proxyUser = kProxyUser;
    options.proxyPassword = kProxyPassword;
  }
  // The plain proxy takes proxy-form HTTP, so its server is not HTTPS; the tunnel cases keep HTTPS
  // inside the CONNECT.
  options.https = !ThroughProxy(target);
  options.tunnel = ThroughTunnel(target);
  if (target == Target::kProxyRefusingSecondUse || target == Target::kTunnelRefusingSecondUse)
    options.proxyRefusals = "2";
  if (target == Target::kProxyRefusingFirstAndThirdUse) options.proxyRefusals = "1,3";
  return options;
}

// The scheme, host and port a case's URL starts with; `raw` keeps the raw
// listener of the cases that need one.
std::string BaseUrl(Target target, const LocalServiceServer& server,
                    std::unique_ptr<RawSocketServer>& raw) {
  switch (target) {
    case Target::kSilent:
    case Target::kClosedPort: {
      // The closed-port case opens a listener only to learn a free port, then drops it so the
      // connection is refused.
      raw = std::make_unique<RawSocketServer>(RawSocketServer::Mode::kSilent);
      const std::string base = "https://127.0.0.1:" + std::to_string(raw->port());
      if (target == Target::kClosedPort) raw.reset();  // nothing listens on that port now
      return base;
    }
    case Target::kHangUp:
      raw = std::make_unique<RawSocketServer>(RawSocketServer::Mode::kHangUp);
      // The hang-up listener is reached over plain HTTP, so the send gets past connecting and then
      // sees the connection end without a response.
      return "http://127.0.0.1:" + std::to_string(raw->port());
    case Target::kOtherName:
      // The same server reached by "localhost", the name its certificate does not hold.
      return "https://localhost:" + std::to_string(server.port());
    default:
      // Through the proxy the host need not exist: only the proxy resolves it.
      return ThroughProxy(target) ? "http://products.invalid" : server.BaseUrl();
  }
}

// What the proxy saw last: the tunnel's last CONNECT, else the last request
// (a proxy-form request, or one that went to the server directly).
std::string LastProxyAuthorization(const std::vector<testing_support::RecordedRequest>& requests) {
  // Scans backwards, so the last CONNECT counts even when a tunneled request followed it.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it)
    if (it->method == "CONNECT") return it->Header("Proxy-Authorization");
  return requests.empty() ? "" : requests.back().Header("Proxy-Authorization");
}

// The server's route answering after `milliseconds`, as many times longer
// as this build is slower: the time-outs of the rows are too.
std::string SlowPath(int milliseconds) {
  // With a slowdown of 1, SlowPath(4000) gives "/test/slow/4000" against a 1-second time-out; both
  // scale together.
  return "/test/slow/" + std::to_string(milliseconds * testing_support::kBuildSlowdown);
}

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
    int expectedRequests;  // as the server recorded them, CONNECTs too; -1 when no server
    std::string lastProxyAuthorization;
  };
  // Both gzip routes must inflate to this text.
  const std::string plain = services_peer::kGzipRoutePlainText;
  // The length is given explicitly because of the embedded "\x00": 4 header bytes plus 15 text
  // bytes make 19.
  const std::string corrupt("\x1f\x8b\x08\x00not gzip at all", 19);
  const std::string proxyPair = Basic(kProxyUser, kProxyPassword);
  const std::string wrongPair = Basic("someone-else", kProxyPassword);
  // Traces: refused credentials go 407, 407, 407, that is 3 requests and 191. Without credentials
  // 2 requests carry Basic("", "") and end in 191. A server 401 after the proxy goes 407, 401,
  // 401: 3 requests and 401. The accepted tunnel sends CONNECT, CONNECT with credentials, then
  // GET. A refused tunnel leaves the body "" because the retries cleared it.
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
      {"time-out", Target::kServer, SlowPath(4000), "", 1, false, 2, kUntouched, 1, ""},
      {"cancelled", Target::kServer, SlowPath(8000), "", 30, true, 5, kUntouched, 1, ""},
      {"dropped mid-body", Target::kServer, "/test/drop", "", 10, false, 68, kUntouched, 1, ""},
      {"untrusted root", Target::kOtherRoot, "/test/status/200", "", 10, false, 97, kUntouched, 0,
       ""},
      {"chain not verified by a root", Target::kNoRoot, "/test/status/200", "", 10, false, 98,
       kUntouched, 0, ""},
      {"expired certificate", Target::kExpired, "/test/status/200", "", 10, false, 99, kUntouched,
       0, ""},
      {"certificate for another name", Target::kOtherName, "/test/status/200", "", 10, false, 70,
       kUntouched, 0, ""},
      {"refused", Target::kClosedPort, "/test/status/200", "", 10, false, 65, kUntouched, -1, ""},
      {"time-out while connecting", Target::kSilent, "/", "", 1, false, 2, kUntouched, -1, ""},
      {"no response at all", Target::kHangUp, "/", "", 10, false, 5, kUntouched, -1, ""},
      {"proxy credentials accepted", Target::kProxy, "/test/status/200", kProxyUser, 10, false, 0,
       "status 200", 2, proxyPair},
      {"proxy credentials refused", Target::kProxy, "/test/status/200", "someone-else", 10, false,
       191, kProxyRefusal, 3, wrongPair},
      {"server challenge after the proxy", Target::kProxy, "/test/status/401", kProxyUser, 10,
       false, 401, "status 401", 3, proxyPair},
      {"proxy without credentials", Target::kProxy, "/test/status/200", "", 10, false, 191,
       kProxyRefusal, 2, Basic("", "")},
      // 407, 401, then 407 after the server credentials: the first attempt ends on it.
      {"proxy refuses the server credentials' resend", Target::kProxyRefusingSecondUse,
       "/test/status/401", kProxyUser, 10, false, 190, kProxyRefusal, 3, proxyPair},
      // 407, 407, 401, then 407 after the server credentials of the second attempt.
      {"proxy refuses the second attempt's resend", Target::kProxyRefusingFirstAndThirdUse,
       "/test/status/401", kProxyUser, 10, false, 191, kProxyRefusal, 4, proxyPair},
      // A refused CONNECT brings no body: the retries leave it cleared.
      {"tunnel credentials accepted", Target::kTunnel, "/test/status/200", kProxyUser, 10, false, 0,
       "status 200", 3, proxyPair},
      {"tunnel credentials refused", Target::kTunnel, "/test/status/200", "someone-else", 10, false,
       191, "", 3, wrongPair},
      {"tunnel without credentials", Target::kTunnel, "/test/status/200", "", 10, false, 191, "", 2,
       Basic("", "")},
      {"tunnel refuses the server credentials' resend", Target::kTunnelRefusingSecondUse,
       "/test/status/401", kProxyUser, 10, false, 190, "", 4, proxyPair},
      {"tunnel to an untrusted root", Target::kTunnelToOtherRoot, "/test/status/200", kProxyUser,
       10, false, 97, "", 2, proxyPair},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root, log capture and server per case keep the recorded requests and log lines from
    // leaking into the next case.
    TempRoot caseRoot;
    testing_support::UtilityLogCapture log;
    LocalServiceServer server(caseRoot.path(), ServerOptions(c.target));
    std::unique_ptr<RawSocketServer> raw;
    const std::string base = BaseUrl(c.target, server, raw);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string tunnel = "http://127.0.0.1:" + std::to_string(server.tunnelPort());
    // The plain proxy goes through http_proxy at the server's port, the tunnel through https_proxy
    // at its tunnel port; other cases clear both.
    ScopedEnv httpProxy("http_proxy", ThroughProxy(c.target) ? proxy.c_str() : nullptr);
    ScopedEnv httpsProxy("https_proxy", ThroughTunnel(c.target) ? tunnel.c_str() : nullptr);

    HTTPConnector connector;
    // Credentials are set only for a named user; the empty-name cases rely on the connector's
    // empty pair.
    if (!c.proxyUser.empty()) connector.setProxyCredentials(c.proxyUser, kProxyPassword);
    HTTPRequest request;
    request.url = base + c.path;
    if (c.target == Target::kServerPort) {
      request.url = "https://127.0.0.1";
      request.port = server.port();
      request.path = c.path;
    }
    request.method = "GET";
    // Time-outs scale with the build's slowdown, like SlowPath's delays.
    request.timeout = c.timeout * testing_support::kBuildSlowdown;
    std::thread canceller;
    if (c.cancel) {
      // Waits until the server has the request, by which time the send is waiting on its port;
      // then it reads the GUID from this second thread.
      canceller = std::thread([&] {
        // Once the server has the request, the send waits on its port.
        EXPECT_TRUE(testing_support::WaitUntil([&] { return !server.Requests().empty(); },
                                               std::chrono::seconds(60),
                                               "the server to have the request"));
        // True only while the send waits under that port name; a cancel sent earlier or later
        // would find no port.
        EXPECT_TRUE(HTTPConnector::CancelRequest(connector.getCancelPortGUID()));
      });
    }
    std::map<std::string, std::string> headers;
    std::string body = kUntouched;
    EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), c.expected);
    // Joined before the checks, so the canceller's expectations are settled; joinable only when a
    // canceller was started.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(body, c.expectedBody);
    // The unzip warning must show exactly for the corrupt-gzip route and for no other case.
    EXPECT_EQ(log.Has(kivo::WARN, "Some error occured in unzip"), c.path == "/test/gzip-corrupt");
    if (c.expectedRequests >= 0) {
      const auto requests = server.Requests();
      // An ASSERT here ends the whole test on the first mismatching case.
      ASSERT_EQ(static_cast<int>(requests.size()), c.expectedRequests);
      EXPECT_EQ(LastProxyAuthorization(requests), c.lastProxyAuthorization);
    }
  }
}

TEST_F(HTTPConnectorTest, TunnelsHTTPSThroughAProxyThatAsksForCredentials) {
  LocalServiceServer::Options options;
  options.proxyUser = kProxyUser;
  options.proxyPassword = kProxyPassword;
  options.tunnel = true;
  LocalServiceServer server(root_.path(), options);
  const std::string tunnel = "127.0.0.1:" + std::to_string(server.tunnelPort());
  ScopedEnv httpsProxy("https_proxy", ("http://" + tunnel).c_str());
  testing_support::UtilityLogCapture log;

  HTTPConnector connector;
  ASSERT_TRUE(connector.setProxyCredentials(kProxyUser, kProxyPassword));
  HTTPRequest request;
  request.url = server.BaseUrl() + "/test/gzip";
  request.method = "GET";
  std::map<std::string, std::string> headers;
  std::string body;
  // The tunnel's 407 retry must still end in the server's 200 with the gzip body inflated.
  EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), 0);
  EXPECT_EQ(connector.getHTTPResponseCode(), 200);
  EXPECT_EQ(body, services_peer::kGzipRoutePlainText);
  // The server's own fields only: the proxy's 407 and 200 leave none behind.
  EXPECT_EQ(headers["Content-Encoding"], "gzip");
  EXPECT_EQ(headers.count("Proxy-Authenticate"), 0u);
  EXPECT_TRUE(log.Has(kivo::INFO, "Proxy Detected - Direct (https)"));
  EXPECT_TRUE(log.Has(kivo::INFO, "Proxy URL: " + tunnel));

  const auto requests = server.Requests();
  // Three requests: a CONNECT without credentials, a CONNECT with them, then the GET inside the
  // tunnel.
  ASSERT_EQ(requests.size(), 3u);
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "CONNECT " + target);
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "CONNECT " + target);
  EXPECT_EQ(requests[1].Header("Proxy-Authorization"), Basic(kProxyUser, kProxyPassword));
  // Inside the tunnel the request is the server's alone: no proxy credentials.
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "GET /test/gzip");
  EXPECT_FALSE(requests[2].HasHeader("Proxy-Authorization"));
  EXPECT_EQ(requests[2].Header("User-Agent"), "Quorvane");
}

// Some proxies refuse the credentials of a CONNECT with 401 rather than 407
// (tinyproxy does): a CONNECT is the proxy's alone to answer, so that is the
// proxy asking for credentials all the same, never the server's challenge.
TEST_F(HTTPConnectorTest, ATunnelRefusedWith401AsksForProxyCredentials) {
  testing_support::Tinyproxy proxy(root_.path(), kProxyUser, kProxyPassword);
  // Without a usable tinyproxy the test is skipped outside CI; in CI it must run.
  if (!proxy.ok()) SKIP_OUTSIDE_CI() << proxy.why();
  LocalServiceServer server(root_.path());
  ScopedEnv httpsProxy("https_proxy", proxy.url().c_str());
  struct Case {
    const char* name;
    std::string proxyUser;  // "" leaves the connector without credentials
    int expected;
  };
  // Wrong and missing credentials both end in 191; only the right pair reaches the server's 200.
  const Case cases[] = {
      {"without credentials", "", 191},
      {"with the wrong credentials", "someone-else", 191},
      {"with the right credentials", kProxyUser, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPConnector connector;
    if (!c.proxyUser.empty()) connector.setProxyCredentials(c.proxyUser, kProxyPassword);
    HTTPRequest request;
    request.url = server.BaseUrl() + "/test/status/200";
    request.method = "GET";
    request.timeout = 10 * testing_support::kBuildSlowdown;
    std::map<std::string, std::string> headers;
    std::string body;
    EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), c.expected);
    // The body starts empty, so a failure leaves "" whether it was untouched or cleared.
    EXPECT_EQ(body, c.expected == 0 ? "status 200" : "");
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
  // 123456 bytes need six digits, wider than the five-character Content-Length field.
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
  // One server serves every case, so requests.back() is the case's own last request.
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
    // The result code is not checked here; only what reached the server is.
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
  // The five-wide field gives "Content-Length: " plus "   42" for 42 bytes. A lower-case "post" or
  // a PATCH sends no body, because the method match is exact and covers PUT and POST only.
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
    // rfind at position 0 tests that the head starts with the request line.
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
  // The log keeps only "x-trace : 7" among the headers, and the raw body "<q/>" runs straight into
  // "Timeout:".
  EXPECT_TRUE(
      log.Has(kivo::INFO, "Sending HTTP request message:\nMethod = POST\nURL = " + request.url +
                              "\nRequest headers:\nx-trace : 7\nMessage body: <q/>"
                              "Timeout: 9\nCompression: false"));
  EXPECT_FALSE(log.HasAtAnyLevel("Bearer secret"));
  EXPECT_TRUE(log.Has(kivo::INFO, "Received HTTP response:\nURL = " + request.url +
                                      "\nResponse code = 200\nResponse headers:\n"));
  ASSERT_EQ(recorder.Heads().size(), 1u);
  // Hidden from the log, the Authorization header still goes out on the wire.
  EXPECT_NE(recorder.Heads()[0].find("Authorization: Bearer secret\r\n"), std::string::npos);

  // A form's values (tokens, secrets) stay out of the log; its size shows.
  request.body = "device_token=dt-secret&client_secret=s";
  // Replacing the headers also drops Authorization, so only the form's Content-Type is logged.
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), 0);
  EXPECT_TRUE(
      log.Has(kivo::INFO, "Sending HTTP request message:\nMethod = POST\nURL = " + request.url +
                              "\nRequest headers:\nContent-Type : "
                              "application/x-www-form-urlencoded\nMessage body: <38 bytes "
                              "of form data>\nTimeout: 9\nCompression: false"));
  EXPECT_FALSE(log.HasAtAnyLevel("dt-secret"));
}

// Cookies travel both ways as given; the log shows their headers by name.
TEST_F(HTTPConnectorTest, LogsCookieHeadersByNameOnly) {
  // The recorder adds this Set-Cookie line to its reply, so the cookie's value reaches the
  // caller's headers.
  RawSocketServer recorder(RawSocketServer::Mode::kRecord,
                           "Set-Cookie: session=served-secret; Path=/\r\n");
  testing_support::UtilityLogCapture log;
  HTTPRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(recorder.port()) + "/";
  request.method = "GET";
  request.headers = {{"Cookie", "session=sent-secret"}};
  HTTPConnector connector;
  std::map<std::string, std::string> headers;
  std::string body;
  EXPECT_EQ(connector.sendHTTPRequest(request, &headers, body), 0);
  EXPECT_EQ(headers["Set-Cookie"], "session=served-secret; Path=/");
  ASSERT_EQ(recorder.Heads().size(), 1u);
  EXPECT_NE(recorder.Heads()[0].find("Cookie: session=sent-secret\r\n"), std::string::npos);
  // Both log lines show the cookie headers' names only, and neither cookie value appears at any
  // level.
  EXPECT_TRUE(log.Has(kivo::INFO, "\nRequest headers:\nCookie\nMessage body: "));
  EXPECT_TRUE(log.Has(kivo::INFO, "\nResponse code = 200\nResponse headers:\n"));
  EXPECT_TRUE(log.Has(kivo::INFO, "\nSet-Cookie\n"));
  EXPECT_FALSE(log.HasAtAnyLevel("served-secret"));
  EXPECT_FALSE(log.HasAtAnyLevel("sent-secret"));
}

TEST_F(HTTPConnectorTest, RefusesARequestWithoutUrlOrMethod) {
  struct Case {
    const char* name;
    std::string url;
    std::string method;
  };
  // The second case's port never matters: the empty method is refused before anything is sent.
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
  // An empty user name is refused whatever the password.
  EXPECT_FALSE(connector.setProxyCredentials("", "password"));
}

TEST(HTTPConnectorUrls, AddsQueryParameters) {
  struct Case {
    const char* name;
    std::string url;
    std::multimap<std::string, std::string> params;
    std::string expected;
  };
  // Names and values are appended raw, so "a b&c" stays as is, and an empty map returns the URL
  // unchanged.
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
  // An explicit port wins for both schemes; without one, "https" gives 443 and anything else, a
  // missing scheme included, gives 80.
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
