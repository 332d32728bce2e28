/*
 * Runs HttpCommunicator against a local server that serves the files Download::Prepare writes, and
 * shapes its answers from a JSON fault script stored beside the requested file. Each case builds a
 * Download (settings, HTTP context and server), makes a communicator, initialises it with the same
 * session and settings, drives one or more calls, and then checks the results. The checks compare
 * the read bytes with Content, the last error event's kind and code, and the requests the server
 * recorded. Proxy and trust settings come from environment variables held by ScopedEnv, so they
 * last only as long as the scope that holds them.
 */
#include "download/HttpCommunicator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadSettings.h"
#include "download/HTTPSession.h"
#include "download/testing/EngineRoot.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "testing/WaitUntil.h"

namespace {

using DLEHTTPCommunicator::HttpCommunicator;
using testing_support::EngineRoot;
using testing_support::LocalServiceServer;
using testing_support::NoProxyEnvironment;
using testing_support::RecordedRequest;
using testing_support::ScopedEnv;
using testing_support::WriteFile;

// The size of "a.bin". The range probe asks for its last two bytes, size-2 to size-1, which gives
// "bytes=299998-299999".
constexpr size_t kFileSize = 300000;

// Bytes that differ from offset to offset, so a misplaced range shows.
std::string Content(size_t size) {
  // Starts from zero bytes and then overwrites each one, so the string has exactly `size` bytes.
  std::string bytes(size, '\0');
  // A fixed seed makes every call produce the same bytes, so content_ matches the file the server
  // sends byte for byte.
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245 + 12345;
    // The char cast keeps the low 8 bits of state >> 16, so each byte is bits 16-23 of the newly
    // advanced state.
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// A download's settings and HTTP context against the local server, which
// serves "a.bin" (kFileSize bytes) from the test's downloads folder.
class Download {
 public:
  // Members are built in declaration order. The comma expression in server_'s initialiser runs
  // Prepare first, so the folders and files exist before the server starts. session_ gets the
  // address of settings_, which is declared before it and is therefore already constructed.
  explicit Download(LocalServiceServer::Options options = LocalServiceServer::Options(),
                    const std::string& file = "a.bin")
      : trust_("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE),
        downloads_(root_.File("downloads")),
        server_((Prepare(root_, downloads_), root_.File("server")),
                WithDownloads(options, downloads_)),
        session_(&settings_) {
    DLEInputStruct input;
    input.serverFullPath = server_.BaseUrl() + "/downloads/" + file;
    EXPECT_TRUE(settings_.initFromInput(input));
    session_.setProxyManager(std::make_shared<ProxyManager>());
  }

  void Script(const std::string& json, const std::string& file = "a.bin") {
    WriteFile(downloads_ + "/" + file + ".faults", json);
  }
  // Filters the server's journal by method and keeps the order of arrival, so index 0 is the first
  // such request.
  std::vector<RecordedRequest> Requests(const std::string& method) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server_.Requests())
      if (request.method == method) found.push_back(request);
    return found;
  }
  // Everything a read loop gets from `http` until it stops, and the status
  // it stopped with.
  static std::string ReadAll(HttpCommunicator& http, int& status, size_t piece = 65536) {
    std::string out;
    std::vector<uint8_t> buffer(piece);
    uint64_t got = 0;
    do {
      status = http.downloadRemainingData(buffer.data(), got, buffer.size());
      out.append(reinterpret_cast<const char*>(buffer.data()), got);
    } while (status == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE);
    return out;
  }

  DownloadSettings& settings() { return settings_; }
  HTTPSession& session() { return session_; }
  LocalServiceServer& server() { return server_; }
  const std::string& content() const { return content_; }

 private:
  // Writes three files: a.bin (kFileSize bytes from Content), tiny.bin (one byte) and empty.bin
  // (no bytes). Tests pick among them to reach the size-two and size-zero edge cases.
  static void Prepare(const EngineRoot& root, const std::string& downloads) {
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(root.File("server"));
    WriteFile(downloads + "/a.bin", Content(kFileSize));
    WriteFile(downloads + "/tiny.bin", "x");
    WriteFile(downloads + "/empty.bin", "");
  }
  // Takes the options by value and sets only `downloads`, so the caller's certificate, proxy and
  // tunnel choices pass through unchanged.
  static LocalServiceServer::Options WithDownloads(LocalServiceServer::Options options,
                                                   const std::string& downloads) {
    options.downloads = downloads;
    return options;
  }

  // root_ comes first because downloads_, Prepare and the server's folder all use its paths.
  EngineRoot root_;
  NoProxyEnvironment noProxies_;
  // Trusts the test authority for the fixture's lifetime. A case can override this with an inner
  // ScopedEnv, which is destroyed first.
  ScopedEnv trust_;
  const std::string downloads_;
  // Built by the same Content(kFileSize) call as the served a.bin, so substr(offset, length) is
  // exactly what a range of the file must return.
  const std::string content_ = Content(kFileSize);
  LocalServiceServer server_;
  DownloadSettings settings_;
  // Declared after settings_ because it keeps settings_' address. It is destroyed before settings_
  // for the same reason.
  HTTPSession session_;
};

// With an empty host and path, requestUrl uses the settings' own. Each case starts from fresh
// settings, so no case leaks into the next.
TEST(HttpCommunicatorTest, TheRequestUrlKeepsOnlyPortsThatAreNotTheDefault) {
  EngineRoot root;
  struct Case {
    const char* name;
    std::string url;
    std::string expected;
  };
  // A default port is dropped only when it matches the scheme: 443 is kept for http. Escapes are
  // undone and made again, so "my file" and "my%20file" both give "my%20file". A query keeps its
  // escapes and its plain '+', '/' and '=', but a space in it is still escaped. A lone '%' becomes
  // "%25".
  const Case cases[] = {
      {"https on 443", "https://h.example:443/a.zip", "https://h.example/a.zip"},
      {"http on 80", "http://h.example:80/a.zip", "http://h.example/a.zip"},
      {"https on another port", "https://h.example:8443/a.zip", "https://h.example:8443/a.zip"},
      {"http on 443", "http://h.example:443/a.zip", "http://h.example:443/a.zip"},
      {"a plain space", "https://h.example/my file.zip", "https://h.example/my%20file.zip"},
      {"an escaped space", "https://h.example/my%20file.zip", "https://h.example/my%20file.zip"},
      {"a query", "https://h.example/a.zip?x=1&y=2", "https://h.example/a.zip?x=1&y=2"},
      {"a signed query keeps its escapes", "https://h.example/a%20b.zip?sig=a%2Bb%2F%3D&e=1",
       "https://h.example/a%20b.zip?sig=a%2Bb%2F%3D&e=1"},
      {"plain signs in a query stay",
       "https://h.example/a.zip?sig=a+b/c=", "https://h.example/a.zip?sig=a+b/c="},
      {"a space in a query is escaped", "https://h.example/a.zip?q=a b",
       "https://h.example/a.zip?q=a%20b"},
      {"letters beyond ASCII", "https://h.example/\xc3\xa9.zip", "https://h.example/%C3%A9.zip"},
      {"a lone percent", "https://h.example/100%.zip", "https://h.example/100%25.zip"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case name, since all the cases run in one test.
    SCOPED_TRACE(c.name);
    DLEInputStruct input;
    input.serverFullPath = c.url;
    DownloadSettings settings;
    ASSERT_TRUE(settings.initFromInput(input));
    EXPECT_EQ(c.expected, HttpCommunicator::requestUrl(settings, "", ""));
  }
}

// Checks that the HEAD carries both a header from the preferences and the engine's fixed
// User-Agent, and that exactly one HEAD goes out when nothing challenges it.
TEST(HttpCommunicatorTest, HeadGivesTheSizeAndTheRequestCarriesTheDownloadsHeaders) {
  Download download;
  DLEPrefStruct prefs;
  prefs.headers = {{"Authorization", "Bearer token-1"}};
  download.settings().applyPreferences(prefs);
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  uint64_t size = 0;
  ASSERT_TRUE(http.getRemoteFileSize(size));
  EXPECT_EQ(kFileSize, size);
  std::string etag;
  // The HEAD's response headers stay readable after getRemoteFileSize returns. An ETag arrives
  // quoted, hence the check on its first character.
  EXPECT_TRUE(http.getResponseHeaderValue("ETag", etag));
  EXPECT_EQ('"', etag.front());
  const auto heads = download.Requests("HEAD");
  ASSERT_EQ(1u, heads.size());
  EXPECT_EQ("/downloads/a.bin", heads[0].path);
  EXPECT_EQ("Quorvane", heads[0].Header("User-Agent"));
  EXPECT_EQ("Bearer token-1", heads[0].Header("Authorization"));
}

// Cookies live in one store for the process: what a response set goes back
// with the next request, and the download's context keeps the last value.
TEST(HttpCommunicatorTest, ACookieAResponseSetGoesBackWithTheNextRequest) {
  // The script makes the server set a cookie on its first response. The HEAD's cookie must reach
  // the shared session before the second communicator sends its GET.
  Download download;
  download.Script(R"([{"fault": "cookie", "value": "edge=n7; Path=/"}])");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  uint64_t size = 0;
  ASSERT_TRUE(http.getRemoteFileSize(size));
  // The session keeps the Set-Cookie value exactly as the server sent it, attributes included.
  EXPECT_EQ("edge=n7; Path=/", download.session().cookie());
  // A new communicator on the same session shows that the cookie comes from the shared store, not
  // from state kept in the first object.
  HttpCommunicator job(&download.session(), &download.settings());
  ASSERT_TRUE(job.init(&download.session(), &download.settings()));
  ASSERT_TRUE(job.initHttpDownload(0, 9));
  int status = 0;
  Download::ReadAll(job, status);
  const auto gets = download.Requests("GET");
  ASSERT_EQ(1u, gets.size());
  // The process's cookie store is shared: cookies an earlier test's server
  // on 127.0.0.1 set may go along.
  const std::string cookies = "; " + gets[0].Header("Cookie") + ";";
  EXPECT_NE(cookies.find("; edge=n7;"), std::string::npos) << gets[0].Header("Cookie");
}

// Without init, every call fails before anything is sent. The size call records the
// not-initialised kind, and the server's journal stays empty.
TEST(HttpCommunicatorTest, AnUninitialisedTransferRefusesEverything) {
  Download download;
  HttpCommunicator http(&download.session(), &download.settings());
  uint64_t size = 0;
  EXPECT_FALSE(http.getRemoteFileSize(size));
  EXPECT_EQ(DLE_KIND_HTTP_NOT_INITIALIZED, http.getLastError().kind);
  EXPECT_FALSE(http.initHttpDownload(0, 1));
  EXPECT_FALSE(http.sendGetRequest());
  EXPECT_TRUE(download.server().Requests().empty());
}

// With a 300000-byte file and a 206 on the first try, the probe costs exactly one GET, and its
// Range covers the final two bytes.
TEST(HttpCommunicatorTest, TheProbeAsksForTheLastTwoBytes) {
  Download download;
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  uint64_t size = 0;
  ASSERT_TRUE(http.getRemoteFileSize(size));
  EXPECT_TRUE(http.checkByteRangeAcceptanceByServer(size, false));
  const auto gets = download.Requests("GET");
  ASSERT_EQ(1u, gets.size());
  EXPECT_EQ("bytes=299998-299999", gets[0].Header("Range"));
}

// A one-byte file has no last two bytes to ask for. The probe answers true without sending any
// GET.
TEST(HttpCommunicatorTest, AOneByteFileNeedsNoProbe) {
  Download download(LocalServiceServer::Options(), "tiny.bin");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  uint64_t size = 0;
  ASSERT_TRUE(http.getRemoteFileSize(size));
  EXPECT_EQ(1u, size);
  EXPECT_TRUE(http.checkByteRangeAcceptanceByServer(size, false));
  EXPECT_TRUE(download.Requests("GET").empty());
}

// size starts at 7 so the check proves that getRemoteFileSize writes 0 rather than leaving the
// variable untouched.
TEST(HttpCommunicatorTest, AnEmptyFileHasSizeZero) {
  Download download(LocalServiceServer::Options(), "empty.bin");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  uint64_t size = 7;
  ASSERT_TRUE(http.getRemoteFileSize(size));
  EXPECT_EQ(0u, size);
}

// Each retry of the probe is a request of its own, as the server's journal
// shows: a retry never waits on the request that already failed.
TEST(HttpCommunicatorTest, TheProbesRetriesAreNewRequests) {
  // Two 503 answers and then a served one give three GETs, each with the same Range. The size is
  // passed in directly, with no HEAD before the probe.
  Download download;
  download.Script(R"([{"method": "GET", "fault": "status", "status": 503, "times": 2}])");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  EXPECT_TRUE(http.checkByteRangeAcceptanceByServer(kFileSize, true));
  const auto gets = download.Requests("GET");
  ASSERT_EQ(3u, gets.size());
  for (const RecordedRequest& get : gets) EXPECT_EQ("bytes=299998-299999", get.Header("Range"));
}

// With ten 503 answers scripted, the probe stops after its fifth GET and answers false, even
// though the retry rules would still say retry.
TEST(HttpCommunicatorTest, TheProbeRetriesFiveTimesAtMost) {
  Download download;
  download.Script(R"([{"method": "GET", "fault": "status", "status": 503, "times": 10}])");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  EXPECT_FALSE(http.checkByteRangeAcceptanceByServer(kFileSize, true));
  EXPECT_EQ(5u, download.Requests("GET").size());
}

// Each case gets one GET and false. A 200 with the whole body, or a 206 with a wrong
// Content-Range, is not retried. Neither is a 500 or a 404, unlike the 503 in the previous cases.
TEST(HttpCommunicatorTest, TheProbeFallsBackWhenRangesAreNotHonoured) {
  struct Case {
    const char* name;
    std::string script;
    size_t requests;
  };
  const Case cases[] = {
      {"200 and the whole file", R"([{"method": "GET", "fault": "full"}])", 1},
      {"a wrong Content-Range", R"([{"method": "GET", "fault": "range", "shift": 1}])", 1},
      {"a status that is not retried", R"([{"method": "GET", "fault": "status", "status": 500}])",
       1},
      {"not found", R"([{"method": "GET", "fault": "status", "status": 404}])", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Download download;
    download.Script(c.script);
    HttpCommunicator http(&download.session(), &download.settings());
    ASSERT_TRUE(http.init(&download.session(), &download.settings()));
    EXPECT_FALSE(http.checkByteRangeAcceptanceByServer(kFileSize, true));
    EXPECT_EQ(c.requests, download.Requests("GET").size());
  }
}

TEST(HttpCommunicatorTest, ARangedGetReadsExactlyItsRange) {
  Download download;
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  // A request was sent since the last closeConnection, so this call answers true but sends
  // nothing. Its range 5-6 is ignored, as the read and the single recorded Range show.
  ASSERT_TRUE(http.initHttpDownload(1000, 200999));
  ASSERT_TRUE(http.initHttpDownload(5, 6));  // already sent: nothing new goes out
  int status = 0;
  // With 7000-byte pieces, the 200000-byte range (1000 to 200999 inclusive) takes at least 29
  // reads, since 200000 / 7000 ≈ 28.6.
  const std::string got = Download::ReadAll(http, status, 7000);
  EXPECT_EQ(HttpCommunicator::READ_COMPLETE, status);
  EXPECT_EQ(download.content().substr(1000, 200000), got);
  const auto gets = download.Requests("GET");
  ASSERT_EQ(1u, gets.size());
  EXPECT_EQ("bytes=1000-200999", gets[0].Header("Range"));
  uint64_t more = 0;
  uint8_t byte = 0;
  // After READ_COMPLETE the stream is closed, so one more read fails rather than starting again.
  EXPECT_EQ(HttpCommunicator::READ_FAILED, http.downloadRemainingData(&byte, more, 1));
}

// Opening a GET sends it (after the connection and TLS): the response is on
// its way while a paced reader waits before its first read. Opening waits
// at most a second for that; a slower start (a loaded machine, a sanitizer
// build) leaves the sending to the first read.
TEST(HttpCommunicatorTest, AGetIsOnItsWayBeforeTheFirstRead) {
  Download download;
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  // Times the opening. Only an opening that finished within a second is held to having sent the
  // GET before any read.
  const auto opening = std::chrono::steady_clock::now();
  ASSERT_TRUE(http.initHttpDownload(0, 999));
  if (std::chrono::steady_clock::now() - opening < std::chrono::seconds(1)) {
    // Waits up to 60 s for the server to record the GET, with no read yet made by the client.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !download.Requests("GET").empty(); },
                                           std::chrono::seconds(60), "the server to have the GET"));
  }
  int status = 0;
  EXPECT_EQ(download.content().substr(0, 1000), Download::ReadAll(http, status));
  EXPECT_EQ(HttpCommunicator::READ_COMPLETE, status);
  // The reads take their bytes from the GET sent while opening; they do not send a second one.
  EXPECT_EQ(1u, download.Requests("GET").size());
}

// A server that answers another range than the one asked for would put its
// bytes at the wrong place in the part file: the read fails instead.
TEST(HttpCommunicatorTest, ARangedGetFailsOnAnAnswerThatIsNotItsRange) {
  struct Case {
    const char* name;
    std::string script;
    uint64_t first, last;
    int32_t kind;
    int64_t code;
  };
  // A ranged GET must answer with status 206 and exactly its range. A 200, a shifted Content-Range
  // or a longer Content-Length each fail as unparsable, recording the actual status. A start of
  // kFileSize lies past the end and meets a 416. A 429 with Retry-After in this ranged GET gives
  // the plain HTTP failure kind, not the back-off the single-stream case below expects.
  const Case cases[] = {
      {"200 and the whole file", R"([{"fault": "full"}])", 0, 99, DLE_KIND_UNPARSABLE_RESPONSE,
       200},
      {"a shifted Content-Range", R"([{"fault": "range", "shift": 3}])", 0, 99,
       DLE_KIND_UNPARSABLE_RESPONSE, 206},
      {"a Content-Length longer than the range", R"([{"fault": "long", "extra": 100}])", 0, 99,
       DLE_KIND_UNPARSABLE_RESPONSE, 206},
      {"server busy", R"([{"fault": "status", "status": 503}])", 0, 99, DLE_KIND_SERVER_BUSY, 503},
      {"not found", R"([{"fault": "status", "status": 404}])", 0, 99, DLE_KIND_NOT_FOUND, 404},
      {"past the end", "[]", kFileSize, kFileSize + 9, DLE_KIND_HTTP_FAILURE, 416},
      {"429 while segmented", R"([{"fault": "status", "status": 429, "retryAfter": "5"}])", 0, 99,
       DLE_KIND_HTTP_FAILURE, 429},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Download download;
    download.Script(c.script);
    HttpCommunicator http(&download.session(), &download.settings());
    ASSERT_TRUE(http.init(&download.session(), &download.settings()));
    // Opening succeeds in every case. The status is checked on the first read, which then fails
    // without handing over a byte.
    ASSERT_TRUE(http.initHttpDownload(c.first, c.last));
    int status = 0;
    EXPECT_EQ("", Download::ReadAll(http, status));
    EXPECT_EQ(HttpCommunicator::READ_FAILED, status);
    EXPECT_EQ(c.kind, http.getLastError().kind);
    EXPECT_EQ(c.code, http.getLastError().code);
  }
}

// The server breaks off after 5000 bytes of a 100000-byte range. The reads hand over exactly those
// bytes and then fail with a connection error.
TEST(HttpCommunicatorTest, ABodyThatBreaksOffHandsOverWhatCameThenFails) {
  Download download;
  download.Script(R"([{"fault": "drop", "after": 5000}])");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  ASSERT_TRUE(http.initHttpDownload(0, 99999));
  int status = 0;
  const std::string got = Download::ReadAll(http, status);
  EXPECT_EQ(HttpCommunicator::READ_FAILED, status);
  EXPECT_EQ(download.content().substr(0, 5000), got);
  EXPECT_EQ(DLE_KIND_CONNECTION_ERROR, http.getLastError().kind);
}

// With singleStream set, a 503 carrying Retry-After "7" becomes a back-off kind whose
// retryAfterSeconds is 7.
TEST(HttpCommunicatorTest, ASingleStreamBackOffCarriesItsRetryAfter) {
  Download download;
  download.settings().singleStream = true;
  download.Script(R"([{"fault": "status", "status": 503, "retryAfter": "7"}])");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  ASSERT_TRUE(http.sendGetRequest());
  int status = 0;
  Download::ReadAll(http, status);
  EXPECT_EQ(HttpCommunicator::READ_FAILED, status);
  EXPECT_EQ(DLE_KIND_BACK_OFF, http.getLastError().kind);
  EXPECT_EQ(7u, http.getLastError().retryAfterSeconds);
}

// The preference asks for gzip. The body must arrive still encoded, and Content-Encoding stays
// readable from the last response's headers.
TEST(HttpCommunicatorTest, AWholeFileGetHandsTheBodyOverAsSent) {
  Download download;
  DLEPrefStruct prefs;
  prefs.headers = {{"Accept-Encoding", "gzip"}};
  download.settings().applyPreferences(prefs);
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  ASSERT_TRUE(http.sendGetRequest());
  int status = 0;
  const std::string got = Download::ReadAll(http, status);
  EXPECT_EQ(HttpCommunicator::READ_COMPLETE, status);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ("\x1f\x8b", got.substr(0, 2));  // still gzip: the engine inflates it itself
  std::string encoding;
  http.getResponseHeaderValue("Content-Encoding", encoding);
  EXPECT_EQ("gzip", encoding);
}

// The path points at a redirect. The read must yield the target's body, and lastStatus holds the
// final response's status, not the redirect's.
TEST(HttpCommunicatorTest, ARedirectIsFollowed) {
  Download download;
  download.settings().path = "test/redirect";
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  ASSERT_TRUE(http.sendGetRequest());
  int status = 0;
  EXPECT_EQ("status 200", Download::ReadAll(http, status));  // not the redirect's own body
  EXPECT_EQ(HttpCommunicator::READ_COMPLETE, status);
  EXPECT_EQ(200, http.lastStatus());
}

// Verification is never switched off: a server whose certificate does not
// lead to a trusted authority, or has expired, is not talked to.
TEST(HttpCommunicatorTest, CertificatesThatDoNotVerifyAreRefused) {
  // Covers a chain from another root, an expired certificate, and a server with default options
  // whose authority is replaced in the environment by one that does not sign it.
  struct Case {
    const char* name;
    std::string certificate, key;
    const char* authority;
  };
  const Case cases[] = {
      {"another root", QUORVANE_SERVICES_OTHER_CHAIN, QUORVANE_SERVICES_OTHER_KEY,
       QUORVANE_SERVICES_ROOT_CERTIFICATE},
      {"expired", QUORVANE_SERVICES_EXPIRED_CERTIFICATE, QUORVANE_SERVICES_EXPIRED_KEY,
       QUORVANE_SERVICES_ROOT_CERTIFICATE},
      {"the test authority not trusted", "", "", QUORVANE_SERVICES_OTHER_CERTIFICATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServiceServer::Options options;
    options.certificate = c.certificate;
    options.key = c.key;
    Download download(options);
    // Declared after `download`, so it replaces the fixture's trust setting and is undone before
    // the fixture's own ScopedEnv.
    ScopedEnv trust("QUORVANE_CA_FILE", c.authority);
    HttpCommunicator http(&download.session(), &download.settings());
    ASSERT_TRUE(http.init(&download.session(), &download.settings()));
    uint64_t size = 0;
    EXPECT_FALSE(http.getRemoteFileSize(size));
    EXPECT_EQ(DLE_KIND_HTTP_FAILURE, http.getLastError().kind);
    // Verification fails during the handshake, so the HEAD never reaches the server's journal.
    EXPECT_TRUE(download.Requests("HEAD").empty());
  }
}

// Plain HTTP lets the server act as its own proxy: a request through it arrives with an absolute
// target.
TEST(HttpCommunicatorTest, AChangeOfProxyIsFollowedByTheNextRequest) {
  LocalServiceServer::Options options;
  options.https = false;
  Download download(options);
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  uint64_t size = 0;
  ASSERT_TRUE(http.getRemoteFileSize(size));
  // The proxy variable changes after init and after the first HEAD. The second HEAD going in proxy
  // form shows that the change is picked up by the next request.
  ScopedEnv proxy("http_proxy", download.server().BaseUrl().c_str());
  ASSERT_TRUE(http.getRemoteFileSize(size));
  const auto heads = download.Requests("HEAD");
  ASSERT_EQ(2u, heads.size());
  EXPECT_EQ("/downloads/a.bin", heads[0].target);
  EXPECT_EQ(download.server().BaseUrl() + "/downloads/a.bin", heads[1].target);  // proxy form
}

// A proxy that asks for credentials gets the download's, in both of the
// forms a proxy is met: plain requests in proxy form, and a CONNECT tunnel
// for HTTPS.
TEST(HttpCommunicatorTest, HeadProbeAndGetPassAProxyThatDemandsCredentials) {
  struct Case {
    const char* name;
    bool https;
  };
  // Plain HTTP reaches the proxy in proxy form, while HTTPS goes through a CONNECT to the tunnel
  // port.
  for (const Case& c : {Case{"plain HTTP", false}, Case{"HTTPS through a tunnel", true}}) {
    SCOPED_TRACE(c.name);
    LocalServiceServer::Options options;
    options.https = c.https;
    options.tunnel = c.https;
    options.proxyUser = "ann";
    options.proxyPassword = "secret";
    Download download(options);
    const std::string proxyUrl =
        "http://127.0.0.1:" +
        std::to_string(c.https ? download.server().tunnelPort() : download.server().port());
    ScopedEnv proxy(c.https ? "https_proxy" : "http_proxy", proxyUrl.c_str());
    DLEPrefStruct prefs;
    // The name has a domain part. The expected Proxy-Authorization value below is built from the
    // name without it.
    prefs.proxyUser = "CORP\\ann";  // Basic takes the name without its domain
    prefs.proxyPassword = "secret";
    prefs.corvidDownload = true;
    download.settings().applyPreferences(prefs);
    HttpCommunicator http(&download.session(), &download.settings());
    ASSERT_TRUE(http.init(&download.session(), &download.settings()));

    uint64_t size = 0;
    ASSERT_TRUE(http.getRemoteFileSize(size));
    EXPECT_EQ(kFileSize, size);
    EXPECT_TRUE(http.checkByteRangeAcceptanceByServer(size, false));
    HttpCommunicator job(&download.session(), &download.settings());
    ASSERT_TRUE(job.init(&download.session(), &download.settings()));
    ASSERT_TRUE(job.initHttpDownload(100, 199));
    int status = 0;
    EXPECT_EQ(download.content().substr(100, 100), Download::ReadAll(job, status));
    EXPECT_EQ(HttpCommunicator::READ_COMPLETE, status);

    // Each request met the challenge once, then passed with the credentials;
    // through HTTPS, on a tunnel already opened with them when one was idle.
    const std::string first = c.https ? "CONNECT" : "HEAD";
    // For HTTPS only the CONNECTs carry proxy headers, since HEAD and GET travel inside the
    // tunnel. For plain HTTP the HEAD and every GET do.
    std::vector<RecordedRequest> seen = download.Requests(first);
    if (!c.https) {
      const auto gets = download.Requests("GET");
      seen.insert(seen.end(), gets.begin(), gets.end());
    }
    // HEAD, probe, ranged GET.
    ASSERT_LE(seen.size(), 6u);
    size_t challenged = 0;
    for (const RecordedRequest& request : seen) {
      if (!request.HasHeader("Proxy-Authorization"))
        ++challenged;
      else
        EXPECT_EQ("Basic YW5uOnNlY3JldA==", request.Header("Proxy-Authorization"));
    }
    EXPECT_EQ(3u, challenged);
    // HTTPS may reuse a tunnel already opened with credentials, so it may show only one authorised
    // CONNECT. Plain HTTP sends each of its three requests again with credentials.
    EXPECT_GE(seen.size() - challenged, c.https ? 1u : 3u);
    // Reading without pauses is not kept up for HTTPS through a proxy.
    EXPECT_EQ(!c.https, download.settings().corvidDownload());
  }
}

TEST(HttpCommunicatorTest, AProxyThatKeepsRefusingEndsInProxyAuthentication) {
  struct Case {
    const char* name;
    std::string user, password;
    size_t connects;
  };
  // A wrong password gives the first CONNECT plus two answered ones, so the answers stop after two
  // rounds. With no credentials there is nothing to answer, so there is only the first CONNECT.
  // Both cases end with a 407.
  const Case cases[] = {
      {"wrong password", "ann", "wrong", 3},  // the first, then two answers
      {"no credentials", "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServiceServer::Options options;
    options.tunnel = true;
    options.proxyUser = "ann";
    options.proxyPassword = "secret";
    Download download(options);
    const std::string proxyUrl =
        "http://127.0.0.1:" + std::to_string(download.server().tunnelPort());
    ScopedEnv proxy("https_proxy", proxyUrl.c_str());
    DLEPrefStruct prefs;
    prefs.proxyUser = c.user;
    prefs.proxyPassword = c.password;
    download.settings().applyPreferences(prefs);
    HttpCommunicator http(&download.session(), &download.settings());
    ASSERT_TRUE(http.init(&download.session(), &download.settings()));
    uint64_t size = 0;
    EXPECT_FALSE(http.getRemoteFileSize(size));
    EXPECT_EQ(DLE_KIND_PROXY_AUTHENTICATION, http.getLastError().kind);
    EXPECT_EQ(407, http.getLastError().code);
    EXPECT_EQ(c.connects, download.Requests("CONNECT").size());
  }
}

// A job is cancelled from another thread while its read waits on a silent
// server: the read ends at once, not when the server speaks again.
TEST(HttpCommunicatorTest, CloseConnectionWakesAWaitingReader) {
  Download download;
  // After 100 bytes the server goes quiet for 30 s, which is longer than the 10 s limit checked
  // below.
  download.Script(R"([{"fault": "stall", "after": 100, "ms": 30000}])");
  HttpCommunicator http(&download.session(), &download.settings());
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  ASSERT_TRUE(http.initHttpDownload(0, 9999));
  std::vector<uint8_t> buffer(10000);
  uint64_t got = 0;
  uint64_t total = 0;
  // Reads until the first 100 bytes are in, so the next read is the one that waits on the stalled
  // server.
  while (total < 100) {
    ASSERT_EQ(HttpCommunicator::HTTP_MORE_DATA_AVAILABLE,
              http.downloadRemainingData(buffer.data(), got, buffer.size()));
    total += got;
  }
  const auto start = std::chrono::steady_clock::now();
  // Closes from another thread 300 ms later, while the main thread is inside
  // downloadRemainingData.
  std::thread closer([&http] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(http.closeConnection());
  });
  int status = HttpCommunicator::HTTP_MORE_DATA_AVAILABLE;
  while (status == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE)
    status = http.downloadRemainingData(buffer.data(), got, buffer.size());
  // Joining before the checks makes sure the closer's EXPECT has run and that the close is
  // complete.
  closer.join();
  EXPECT_EQ(HttpCommunicator::READ_FAILED, status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(http.closeConnection());  // a second close changes nothing

  // Initialised again, the object works as new.
  ASSERT_TRUE(http.init(&download.session(), &download.settings()));
  ASSERT_TRUE(http.initHttpDownload(0, 9));
  int again = 0;
  EXPECT_EQ(download.content().substr(0, 10), Download::ReadAll(http, again));
  EXPECT_EQ(HttpCommunicator::READ_COMPLETE, again);
}

}  // namespace
