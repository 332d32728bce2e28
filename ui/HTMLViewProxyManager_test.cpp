// Web views behind a real authenticating proxy (tinyproxy with Basic
// authentication) in front of a local server; both are started by the test.
#include "ui/HTMLViewProxyManager.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/BuildSpeed.h"
#include "testing/InFreshProcess.h"
#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/Tinyproxy.h"
#include "ui/HtmlView.h"
#include "ui/testing/WebViewTestSupport.h"

namespace {

using testing_support::InFreshProcess;
using testing_support::RunUntil;
using testing_support::ScopedEnv;
using testing_support::TempRoot;
using testing_support::TestWindow;

constexpr char kUser[] = "proxyuser";
constexpr char kPassword[] = "proxy-secret";
// A page loads here within a second, through the proxy too; a loaded
// machine, or a sanitizer build, can take many.
constexpr std::chrono::seconds kLoadBound = testing_support::ForThisBuild(std::chrono::seconds(60));

// The local server: a page, a page behind the server's own Basic
// authentication, and a redirect to the page named by `to`. It keeps what
// every request carried.
struct Received {
  std::string host;  // as the Host header named it
  std::string path;
  bool viaProxy = false;  // the proxy passed it on (its Via header)
  std::string authorization;
  std::string proxyAuthorization;
};

class Server {
 public:
  Server() {
    server_.Get("/page", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      response.set_content("<html><body>page</body></html>", "text/html");
    });
    server_.Get("/private", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"server\"");
      response.set_content("<html><body>private</body></html>", "text/html");
    });
    server_.Get("/hop", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      response.set_redirect(request.get_param_value("to"));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(received_.size());
  }

 private:
  void keep(const httplib::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string host = request.get_header_value("Host");
    host = host.substr(0, host.find(':'));
    received_.push_back({host, request.path, request.has_header("Via"),
                         request.get_header_value("Authorization"),
                         request.get_header_value("Proxy-Authorization")});
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;  // guarded by mutex_
};

// The views read the proxy from the environment once per process, at their
// first load: each case runs in a process of its own, whose views see this
// case's proxy.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::SharedDisplay().ok())
      SKIP_OUTSIDE_CI() << testing_support::SharedDisplay().why();
    if (!proxy_.ok()) SKIP_OUTSIDE_CI() << proxy_.why();
    window_ = std::make_unique<TestWindow>();
  }

  // Loads `url` in a new view with `user` held; the load's outcome. A load
  // that `ends` (completes or fails) is waited for; one that does not (a
  // challenge waits for a person) is waited for until the server answered,
  // then given a moment to end all the same.
  struct Outcome {
    bool completed = false;
    int errorCode = 0;
  };
  Outcome Load(const std::string& url, const std::string& user, const std::string& password,
               bool ends = true) {
    Outcome outcome;
    HtmlView view;
    HtmlViewInitData data;
    data.parentView = window_->content();
    data.url = url;
    data.proxyUser = user;
    data.proxyPassword = password;
    data.loadComplete = [&](const std::string&) { outcome.completed = true; };
    data.loadError = [&](int, const std::string&, int code) { outcome.errorCode = code; };

    const int before = server_.requests();
    EXPECT_TRUE(view.createHtmlView(data));
    if (ends) {
      EXPECT_TRUE(RunUntil([&] { return outcome.completed || outcome.errorCode != 0; }, kLoadBound))
          << "waited " << kLoadBound.count() << " s for " << url << " to load or fail";
    } else {
      EXPECT_TRUE(RunUntil([&] { return server_.requests() > before || outcome.errorCode != 0; },
                           kLoadBound))
          << "waited " << kLoadBound.count() << " s for the server to answer " << url;
      RunUntil([] { return false; }, std::chrono::seconds(1));
    }
    return outcome;
  }

  TempRoot root_;
  Server server_;
  testing_support::Tinyproxy proxy_{root_.path(), kUser, kPassword};
  // Through the proxy, except "localhost", which the views reach directly.
  ScopedEnv http_{"http_proxy", proxy_.url().c_str()};
  ScopedEnv noProxy_{"no_proxy", "localhost"};
  std::unique_ptr<TestWindow> window_;
};

// The server is reached through the proxy as 127.0.0.1 and directly as
// localhost. Whatever came first, a request that reached it directly carried
// no credential at all, and none reached it as its own Authorization.
TEST_F(ProxyTest, ProxyChallengesAreAnsweredAndNoServerEverSeesTheProxyPassword) {
  InFreshProcess([&] {
    const std::string proxied = "http://127.0.0.1:" + std::to_string(server_.port());
    const std::string directly = "http://localhost:" + std::to_string(server_.port());
    struct Case {
      const char* name;
      std::string url;
      bool completes;
    };
    const Case cases[] = {
        {"through the proxy", proxied + "/page", true},
        {"direct, after the proxy had the credentials", directly + "/page", true},
        // The server's own challenge waits for a person, as it would without the proxy.
        {"the server's own challenge, through the proxy", proxied + "/private", false},
        {"the server's own challenge, direct", directly + "/private", false},
        {"through the proxy, redirected to the server reached directly",
         proxied + "/hop?to=" + directly + "/page", true},
        {"direct, redirected through the proxy", directly + "/hop?to=" + proxied + "/page", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int before = server_.requests();
      const Outcome outcome = Load(c.url, kUser, kPassword, c.completes);
      EXPECT_EQ(outcome.completed, c.completes);
      EXPECT_EQ(outcome.errorCode, 0);
      EXPECT_GT(server_.requests(), before);
    }
    // A redirect to the other route may go out once by the old one before the
    // view moves; the page then loads by its own route.
    int direct = 0, throughTheProxy = 0;
    for (const Received& request : server_.received()) {
      SCOPED_TRACE(request.host + request.path);
      EXPECT_EQ(request.authorization, "");
      if (request.viaProxy) {
        ++throughTheProxy;
        continue;
      }
      ++direct;
      EXPECT_EQ(request.proxyAuthorization, "");
    }
    EXPECT_GE(direct, 3);
    EXPECT_GE(throughTheProxy, 4);
  });
}

// One view going back and forth between the two routes: each page reaches
// the server by its own route, and the direct ones never with a credential.
TEST_F(ProxyTest, AViewMovingBetweenRoutesNeverCarriesTheProxyPasswordDirect) {
  InFreshProcess([&] {
    const std::string proxied = "http://127.0.0.1:" + std::to_string(server_.port()) + "/page";
    const std::string direct = "http://localhost:" + std::to_string(server_.port()) + "/page";
    std::vector<std::string> completed;
    int errors = 0;
    HtmlView view;
    HtmlViewInitData data;
    data.parentView = window_->content();
    data.proxyUser = kUser;
    data.proxyPassword = kPassword;
    data.loadComplete = [&](const std::string& url) { completed.push_back(url); };
    data.loadError = [&](int, const std::string&, int) { ++errors; };
    ASSERT_TRUE(view.createHtmlView(data));
    for (const std::string& url : {proxied, direct, proxied, direct}) {
      SCOPED_TRACE(url);
      const size_t before = completed.size();
      ASSERT_TRUE(view.setUrl(url));
      ASSERT_TRUE(RunUntil([&] { return completed.size() > before; }, kLoadBound))
          << "waited " << kLoadBound.count() << " s for the page to load";
      EXPECT_EQ(completed.back(), url);
      EXPECT_EQ(view.currentUrl(), url);
    }
    EXPECT_EQ(errors, 0);
    const std::vector<Received> received = server_.received();
    ASSERT_EQ(received.size(), 4u);
    for (size_t i = 0; i < received.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(received[i].viaProxy, i % 2 == 0);
      if (!received[i].viaProxy) {
        EXPECT_EQ(received[i].proxyAuthorization, "");
      }
      EXPECT_EQ(received[i].authorization, "");
    }
  });
}

TEST_F(ProxyTest, WithoutCredentialsTheProxysRefusalIsReported) {
  InFreshProcess([&] {
    const Outcome outcome =
        Load("http://127.0.0.1:" + std::to_string(server_.port()) + "/page", "", "");
    EXPECT_FALSE(outcome.completed && outcome.errorCode == 0);
    EXPECT_EQ(outcome.errorCode, 407);
    EXPECT_EQ(server_.requests(), 0);
  });
}

TEST(HTMLViewProxyManager, CredentialsLiveWhileAViewDoes) {
  HTMLViewProxyManager& manager = HTMLViewProxyManager::getHTMLViewProxyManagerInstance();
  int first = 0, second = 0;
  std::string user, password;
  manager.addWebViewReference(&first);
  manager.addWebViewReference(&first);
  manager.addWebViewReference(&second);
  EXPECT_EQ(manager.webViewCount(), 2u);
  EXPECT_FALSE(manager.getProxyCredentials(user, password));
  manager.setProxyCredentials("u", "p");
  manager.removeWebViewReference(&first);
  ASSERT_TRUE(manager.getProxyCredentials(user, password));
  EXPECT_EQ(user + ":" + password, "u:p");
  manager.removeWebViewReference(&second);
  EXPECT_EQ(manager.webViewCount(), 0u);
  EXPECT_FALSE(manager.getProxyCredentials(user, password));
}

}  // namespace
