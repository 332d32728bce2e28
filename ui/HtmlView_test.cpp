/*
 * Tests HtmlView against real web views in a shared test window, with pages from numbered
 * temporary files or from a local httplib PageServer. The fixture's Recording data appends every
 * page message, completed load, failure and ended web process to vectors, and each test compares
 * these with what it expects. Tests pump the main loop with RunUntil until the awaited record
 * appears, sometimes waiting a little longer so that late or surplus reports also show. Without a
 * display the fixture skips outside CI.
 */
#include "ui/HtmlView.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/LogLevel.h"
#include "testing/FreePort.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "ui/testing/WebViewTestSupport.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FreePort;
using testing_support::RunUntil;
using testing_support::TempRoot;
using testing_support::TestWindow;
using testing_support::WriteFile;

// A page message; == and << let gtest compare whole vectors and print any mismatch.
struct Message {
  std::string name;
  std::string data;
  bool operator==(const Message& other) const { return name == other.name && data == other.data; }
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "{" << m.name << ", " << m.data << "}";
}

// In a domain reserved never to resolve.
constexpr char kUnresolvable[] = "http://no-such-host.invalid/page";

// One reported failure: errorKind is the callback's kind (1 cannot connect, 2 anything else), and
// code is an HTTP status or one of the negative codes.
struct Failure {
  std::string kind;  // "error" or "warning"
  int errorKind;
  std::string url;
  std::string failingUrl;  // warnings only
  int code;
};

// A page server on 127.0.0.1 with a few fixed routes, on a thread of its own.
class PageServer {
 public:
  PageServer() {
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>page</body></html>", "text/html");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html><body>missing</body></html>", "text/html");
    });
    server_.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
      res.status = 400;
      res.set_content("<html><body>bad</body></html>", "text/html");
    });
    // The page itself loads, but its image is a 404, which must come back as a warning naming the
    // image's URL.
    server_.Get("/broken-image", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><img src='/no-image.png'></body></html>", "text/html");
    });
    // Reports whether a drag may start from a link of the page and from one
    // of its frame.
    server_.Get("/drag", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><a id='link' href='/page'>link</a>"
          "<iframe id='frame' src='/drag-frame'></iframe><script>"
          "function drag(doc) {"
          "  var e = new MouseEvent('dragstart', {bubbles: true, cancelable: true});"
          "  doc.getElementById('link').dispatchEvent(e);"
          "  return e.defaultPrevented ? 'cancelled' : 'started';"
          "}"
          "window.onload = function () {"
          "  JSObject.messageFromHtml('page', drag(document));"
          "  JSObject.messageFromHtml('frame',"
          "                           drag(document.getElementById('frame').contentDocument));"
          "};</script></body></html>",
          "text/html");
    });
    server_.Get("/drag-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a id='link' href='/page'>inner</a></body></html>", "text/html");
    });
    // Flags that it was asked, then holds the request open until the server is destroyed, so a
    // load of "/never" stays pending and can be cancelled.
    server_.Get("/never", [this](const httplib::Request&, httplib::Response&) {
      neverAsked_ = true;
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    // Set before stop so a held "/never" handler returns and the listening thread can be joined.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::atomic<bool> stopping_{false};

 public:
  // Atomic because the server thread sets it while RunUntil reads it on the main thread.
  std::atomic<bool> neverAsked_{false};  // "/never" was asked for

 private:
  int port_ = 0;
  std::thread thread_;
};

class HtmlViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::SharedDisplay().ok())
      SKIP_OUTSIDE_CI() << testing_support::SharedDisplay().why();
    window_ = std::make_unique<TestWindow>();
  }

  // A view in the test window that records what it reports.
  HtmlViewInitData Recording() {
    HtmlViewInitData data;
    data.parentView = window_->content();
    data.pageMessage = [this](const std::string& name, const std::string& text) {
      messages_.push_back({name, text});
    };
    data.loadComplete = [this](const std::string& url) { completed_.push_back(url); };
    data.loadError = [this](int kind, const std::string& url, int code) {
      failures_.push_back({"error", kind, url, "", code});
    };
    data.loadWarning = [this](int kind, const std::string& page, const std::string& failing,
                              int code) {
      failures_.push_back({"warning", kind, page, failing, code});
    };
    data.processGone = [this](const std::string& url) { gone_.push_back(url); };
    return data;
  }

  // Each call writes a new file (page1.html, page2.html, …) under the temp root, so no two loads
  // share a URL; utf-8 is declared for the page's text.
  std::string PageFile(const std::string& body) {
    const std::string path = root_.path() + "/page" + std::to_string(++pages_) + ".html";
    WriteFile(path, "<html><head><meta charset='utf-8'></head><body>" + body + "</body></html>");
    return "file://" + path;
  }

  TempRoot root_;
  std::unique_ptr<TestWindow> window_;
  int pages_ = 0;
  std::vector<Message> messages_;
  std::vector<std::string> completed_;
  std::vector<Failure> failures_;
  std::vector<std::string> gone_;
};

TEST_F(HtmlViewTest, PageCallsReachTheProgramWithMissingArgumentsEmptyAndNonTextDropped) {
  struct Case {
    const char* name;
    const char* call;
    std::vector<Message> expected;
  };
  // Only text arguments pass: a missing one becomes "", extra ones are dropped, and a number,
  // object or null anywhere drops the whole call.
  const Case cases[] = {
      {"two texts",
       "JSObject.messageFromHtml('retryClicked', '{\"a\":\"1\"}')",
       {{"retryClicked", "{\"a\":\"1\"}"}}},
      {"data missing", "JSObject.messageFromHtml('documentReady')", {{"documentReady", ""}}},
      {"nothing at all", "JSObject.messageFromHtml()", {{"", ""}}},
      {"extra arguments", "JSObject.messageFromHtml('a', 'b', 'c')", {{"a", "b"}}},
      {"number as data", "JSObject.messageFromHtml('a', 5)", {}},
      {"object as name", "JSObject.messageFromHtml({}, 'b')", {}},
      {"null as data", "JSObject.messageFromHtml('a', null)", {}},
      {"unknown method", "JSObject.somethingElse && JSObject.somethingElse('a')", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    HtmlView view;
    const std::string body =
        std::string("<script>") + c.call + "; JSObject.messageFromHtml('end', '');</script>";
    ASSERT_TRUE(view.createHtmlView([&] {
      HtmlViewInitData data = Recording();
      data.url = PageFile(body);
      return data;
    }()));
    ASSERT_TRUE(RunUntil([&] { return !messages_.empty() && messages_.back().name == "end"; }));
    messages_.pop_back();
    EXPECT_EQ(messages_, c.expected);
  }
}

TEST_F(HtmlViewTest, ProgramMessagesReachThePageInOrderAndLogCallsAreLoggedVerbatim) {
  ComponentLogCapture log;
  HtmlView view;
  HtmlViewInitData data = Recording();
  data.url = PageFile(
      "<script>function messageFromNative(name, data) {"
      "  if (name === 'log') { JSObject.logError('e %s %d'); JSObject.logWarn('w');"
      "    JSObject.logInfo('i'); JSObject.logDebug('d'); JSObject.logTrace(); }"
      "  JSObject.messageFromHtml('echo:' + name, data); }"
      "JSObject.messageFromHtml('documentReady', '');</script>");
  ASSERT_TRUE(view.createHtmlView(data));
  ASSERT_TRUE(RunUntil([&] { return !messages_.empty(); }));
  // Quotes and a closing script tag in the data must reach the page unchanged, in the order sent.
  ASSERT_TRUE(view.sendMessageToView("first", "{\"q\":\"'\\\"</script>\"}"));
  ASSERT_TRUE(view.sendMessageToView("second", "\xC3\xA9\xE2\x80\xA8"));
  ASSERT_TRUE(view.sendMessageToView("log", ""));
  // Four messages: documentReady, then one echo for each of the three sends.
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 4; }));
  EXPECT_EQ(messages_[1], (Message{"echo:first", "{\"q\":\"'\\\"</script>\"}"}));
  EXPECT_EQ(messages_[2], (Message{"echo:second", "\xC3\xA9\xE2\x80\xA8"}));
  EXPECT_EQ(messages_[3], (Message{"echo:log", ""}));
  // Each line is the level's number, "JS " and the page's text as given, with %s and %d left
  // unexpanded; logTrace without an argument logs an empty text.
  EXPECT_TRUE(log.logged(std::to_string(kivo::ERROR) + " JS e %s %d"));
  EXPECT_TRUE(log.logged(std::to_string(kivo::WARN) + " JS w"));
  EXPECT_TRUE(log.logged(std::to_string(kivo::INFO) + " JS i"));
  EXPECT_TRUE(log.logged(std::to_string(kivo::DEBUG) + " JS d"));
  EXPECT_TRUE(log.logged(std::to_string(kivo::TRACE) + " JS "));
}

TEST_F(HtmlViewTest, PageWithoutMessageCallbackAndViewNeverCreatedDoNothing) {
  HtmlView never;
  // A view never created answers false to every call and returns no web view.
  EXPECT_FALSE(never.setUrl("file:///"));
  EXPECT_FALSE(never.sendMessageToView("a", "b"));
  EXPECT_FALSE(never.showView());
  EXPECT_FALSE(never.hideView());
  never.ResizeView(1, 2, 3, 4);
  EXPECT_EQ(never.getWebView(), nullptr);

  HtmlView empty;
  HtmlViewInitData data = Recording();
  // With no message callback the page's call is dropped, so the test waits on the completed load
  // instead.
  data.pageMessage = nullptr;
  ASSERT_TRUE(empty.createHtmlView(data));
  EXPECT_TRUE(empty.currentUrl().empty());
  ASSERT_TRUE(empty.setUrl(PageFile("<script>JSObject.messageFromHtml('a', 'b');</script>")));
  ASSERT_TRUE(RunUntil([&] { return !completed_.empty(); }));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(HtmlViewTest, LoadFailuresAreReportedByKindAndCode) {
  PageServer server;
  struct Case {
    const char* name;
    std::string url;
    std::vector<Failure> expected;
    bool completes;
  };
  // FreePort gives a port nothing listens on, so the connection is refused and no load completes.
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/closed";
  const Case cases[] = {
      {"page found", server.url("/page"), {}, true},
      {"page 404", server.url("/missing"), {{"error", 2, server.url("/missing"), "", 404}}, true},
      {"page 400 is not reported", server.url("/bad"), {}, true},
      {"image 404 is a warning",
       server.url("/broken-image"),
       {{"warning", 2, server.url("/broken-image"), server.url("/no-image.png"), 404}},
       true},
      {"connection refused", refused, {{"error", 1, refused, "", -1004}}, false},
      // A reserved name that never resolves: no host to connect to.
      {"a name that does not resolve",
       kUnresolvable,
       {{"error", 2, kUnresolvable, "", -1003}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failures_.clear();
    completed_.clear();
    HtmlView view;
    HtmlViewInitData data = Recording();
    data.url = c.url;
    ASSERT_TRUE(view.createHtmlView(data));
    ASSERT_TRUE(RunUntil([&] {
      // Cases that complete wait for the load and all expected failures; the others wait for the
      // first failure.
      return c.completes ? !completed_.empty() && failures_.size() >= c.expected.size()
                         : !failures_.empty();
    }));
    // The extra 200 ms lets any surplus report arrive before the count is checked.
    RunUntil([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(failures_.size(), c.expected.size());
    for (size_t i = 0; i < failures_.size(); ++i) {
      EXPECT_EQ(failures_[i].kind, c.expected[i].kind);
      EXPECT_EQ(failures_[i].errorKind, c.expected[i].errorKind);
      EXPECT_EQ(failures_[i].url, c.expected[i].url);
      EXPECT_EQ(failures_[i].failingUrl, c.expected[i].failingUrl);
      EXPECT_EQ(failures_[i].code, c.expected[i].code);
    }
    if (!c.completes) {
      EXPECT_TRUE(completed_.empty());
    }
  }
}

TEST_F(HtmlViewTest, CancelledLoadIsAWarningAndAnEndedWebProcessIsReported) {
  PageServer server;
  HtmlView view;
  HtmlViewInitData data = Recording();
  data.url = server.url("/never");
  ASSERT_TRUE(view.createHtmlView(data));
  // Waiting until the server holds the request makes the next setUrl cancel a load in flight,
  // which is reported as a warning with code -999.
  ASSERT_TRUE(RunUntil([&] { return server.neverAsked_.load(); }));
  ASSERT_TRUE(view.setUrl(PageFile("<p>other</p>")));
  ASSERT_TRUE(RunUntil([&] { return !completed_.empty() && !failures_.empty(); }));
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].kind, "warning");
  EXPECT_EQ(failures_[0].failingUrl, server.url("/never"));
  EXPECT_EQ(failures_[0].code, -999);

  // Read before the web process is ended, because processGone reports the URL that was shown.
  const std::string shown = view.currentUrl();
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view.getWebView()));
  ASSERT_TRUE(RunUntil([&] { return !gone_.empty(); }));
  EXPECT_EQ(gone_[0], shown);
}

// Nothing is dragged out of the page or its frames: the start of every drag
// is cancelled, so WebKit never carries a link, image or text along.
TEST_F(HtmlViewTest, NothingIsDraggedOutOfThePageOrItsFrames) {
  PageServer server;
  HtmlView view;
  HtmlViewInitData data = Recording();
  data.url = server.url("/drag");
  ASSERT_TRUE(view.createHtmlView(data));
  // The page sends one message per drag attempt, page first, once it has loaded.
  ASSERT_TRUE(RunUntil([&] { return messages_.size() >= 2; }));
  const std::vector<Message> expected = {{"page", "cancelled"}, {"frame", "cancelled"}};
  EXPECT_EQ(messages_, expected);
}

TEST_F(HtmlViewTest, ALinkForANewWindowGoesToTheBrowserAndTheViewStays) {
  root_.InstallMacOSTools();
  HtmlView view;
  HtmlViewInitData data = Recording();
  data.url = PageFile("<a id='out' target='_blank' href='https://elsewhere.example/x'>out</a>");
  ASSERT_TRUE(view.createHtmlView(data));
  ASSERT_TRUE(RunUntil([&] { return !completed_.empty(); }));
  // The program's own script counts as the user's click.
  const char click[] = "document.getElementById('out').click();";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view.getWebView()), click, -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  // The root's "open" stands in for the browser and notes what it was given.
  const std::string opened = root_.Under("tmp/opened-urls.log");
  EXPECT_TRUE(RunUntil(
      [&] {
        return testing_support::ReadFile(opened).find("https://elsewhere.example/x") !=
               std::string::npos;
      },
      std::chrono::seconds(5)));
  // The view stays on its own page, since the link for a new window did not navigate it.
  EXPECT_EQ(view.currentUrl(), data.url);
}

}  // namespace
