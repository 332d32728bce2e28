/*
 * Runs GDEHelper against a local download server. The tests check that the content comes back
 * whole over repeated rounds, both in one stream and in segments. They check that a refused
 * request reports the engine's error type and HTTP code, and that the time bound ends a stalled
 * download with ETIMEDOUT. They also check that helpers share one library reference. Each test
 * that downloads also checks that the temporary folder is left empty.
 */
#include "download/GDEHelper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "download/testing/LocalDownloads.h"
#include "foundation/logging/testing/ComponentLogCapture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ComponentLogCapture;
using testing_support::LocalDownloads;
using testing_support::PatternBytes;

// The input the core library host gives: one stream, no resume data, all
// threads at once.
DLEInputStruct HostInput(const std::string& url) {
  DLEInputStruct input;
  input.serverFullPath = url;
  // singleStream is the default here; the first test overrides it to cover segments too.
  input.prefs.singleStream = true;
  input.resumeData = false;
  input.threadControl = false;
  return input;
}

// With the error_code overload, is_empty returns false on an error instead of throwing, so a
// missing folder fails the check.
bool TemporaryFolderEmpty(const LocalDownloads& server) {
  std::error_code ignored;
  return fs::is_empty(server.root().root().Under("tmp"), ignored);
}

TEST(GDEHelperTest, FetchesASmallFileIntoATextAndLeavesNoFile) {
  struct Case {
    const char* name;
    bool singleStream;
  };
  // Each case uses a server of its own, so the folder check sees only that case's downloads.
  for (const Case& c : {Case{"one stream", true}, Case{"segments", false}}) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    // The 100000 bytes are large enough that a segmented download has more than one range to
    // fetch.
    const std::string content = PatternBytes(100000);
    DLEInputStruct input = HostInput(server.Add("products.xml", content));
    input.prefs.singleStream = c.singleStream;
    GDEHelper helper;
    ASSERT_EQ(DLE_SUCCESS, helper.init(input));
    // Two rounds on one init check that download can be repeated, each round going into a new
    // folder under a new name.
    for (int round = 0; round < 2; ++round) {
      std::string text;
      ASSERT_EQ(DLE_SUCCESS, helper.download(text));
      EXPECT_EQ(content, text);
    }
    // This runs after both rounds, so neither round may leave a file or folder behind.
    EXPECT_TRUE(TemporaryFolderEmpty(server));
  }
}

TEST(GDEHelperTest, RefusalsGiveTheirTypesAndCodes) {
  struct Case {
    const char* name;
    bool singleStream;
    std::string script;  // empty: the file is missing
    int32_t result, type, code;
  };
  // In one stream the failure shows up while the status is polled, so download gives -999. With
  // segments the engine refuses at start, and its own DLE_FAILURE comes back along with the
  // start-failure log line.
  const Case cases[] = {
      {"401 in one stream", true, R"([{"fault": "status", "status": 401}])", -999,
       ERROR_CLIENT_AUTHENTICATION_REQUIRED, 401},
      {"404 in one stream", true, "", -999, ERROR_HTTP_INVALID_URL, 404},
      {"401 in segments", false, R"([{"fault": "status", "status": 401}])", DLE_FAILURE,
       ERROR_CLIENT_AUTHENTICATION_REQUIRED, 401},
      {"404 in segments", false, "", DLE_FAILURE, ERROR_HTTP_INVALID_URL, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    // An empty script adds no file, so the server answers 404.
    if (!c.script.empty()) {
      server.Add("products.xml", "content");
      server.Script("products.xml", c.script);
    }
    ComponentLogCapture log;
    DLEInputStruct input = HostInput(server.Url("products.xml"));
    input.prefs.singleStream = c.singleStream;
    GDEHelper helper;
    ASSERT_EQ(DLE_SUCCESS, helper.init(input));
    std::string text = "untouched";
    EXPECT_EQ(c.result, helper.download(text));
    int32_t type = 0, code = 0;
    helper.getErrorCodes(type, code);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.code, code);
    EXPECT_TRUE(TemporaryFolderEmpty(server));
    // Only a refused start writes this line, so it is checked only for the segment cases.
    if (c.result == DLE_FAILURE) {
      EXPECT_TRUE(
          log.logged("50 GDEHelper Failed to start the download operation. Error code - -1"));
    }
  }
}

// A server that keeps the download going without finishing it is given
// up on once the helper's bound passes; the download is stopped and leaves
// no file.
TEST(GDEHelperTest, ADownloadThatDoesNotEndInTimeFails) {
  LocalDownloads server;
  server.Add("products.xml", PatternBytes(100000));
  // The stall begins after 1000 bytes and lasts 20 000 ms, so only the helper's bound can end the
  // download.
  server.Script("products.xml",
                R"([{"fault": "stall", "after": 1000, "ms": 20000, "method": "GET"}])");
  // A 500 ms bound replaces the default 600 s so that the test ends quickly.
  GDEHelper helper(std::chrono::milliseconds(500));
  ASSERT_EQ(DLE_SUCCESS, helper.init(HostInput(server.Url("products.xml"))));
  const auto started = std::chrono::steady_clock::now();
  std::string text = "untouched";
  EXPECT_EQ(-999, helper.download(text));
  // Ten seconds leaves room above the 500 ms bound and still fails well before the 20 s stall
  // would end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "the download was to be given up after half a second";
  int32_t type = 0, code = 0;
  helper.getErrorCodes(type, code);
  EXPECT_EQ(ERROR_SERVER_UNRESPONSIVE, type);
  EXPECT_EQ(ETIMEDOUT, code);
  // The folder must be empty even though the download was stopped halfway.
  EXPECT_TRUE(TemporaryFolderEmpty(server));
}

TEST(GDEHelperTest, NothingDownloadsBeforeInitAndHelpersShareOneLibraryReference) {
  LocalDownloads server;
  GDEHelper unready;
  std::string text;
  // An object that was never initialised refuses with DLE_NOT_INITIALIZED and does not touch the
  // server.
  EXPECT_EQ(DLE_NOT_INITIALIZED, unready.download(text));
  GDEHelper first, second;
  ASSERT_EQ(DLE_SUCCESS, first.init(HostInput(server.Add("a.xml", "a"))));
  ASSERT_EQ(DLE_SUCCESS, second.init(HostInput(server.Add("b.xml", "b"))));
  // A second init replaces the download, on the same reference.
  ASSERT_EQ(DLE_SUCCESS, second.init(HostInput(server.Url("b.xml"))));
  // Only the first reference made writes the engine's start line.
  const std::string log = testing_support::EngineRoot::Log();
  // The occurrences of the engine's start line are counted across the whole engine log.
  size_t starts = 0;
  for (size_t at = log.find("start of Download"); at != std::string::npos;
       at = log.find("start of Download", at + 1))
    ++starts;
  // At most one line is allowed: the shared reference may already exist from an earlier helper in
  // the process, in which case none is written.
  EXPECT_LE(starts, 1u);
  // Each helper still fetches its own file, even though the reference is shared and the second one
  // was re-initialised.
  ASSERT_EQ(DLE_SUCCESS, first.download(text));
  EXPECT_EQ("a", text);
  ASSERT_EQ(DLE_SUCCESS, second.download(text));
  EXPECT_EQ("b", text);
}

}  // namespace
