/*
 * Tests AssetDownloader against a local PackageSite that serves files, replays scripted faults and
 * records each request. Make wires the downloader's Report into the fixture's vectors, so a test
 * can check that a failure was reported exactly once, with which code, retry flag and detail text.
 * Facts points the downloader at the site's "applications" path and at a folder of the site. The
 * cases cover the query text, the table from package error type to workflow code, the applications
 * description download, its failures and time bound, the install library package's unpack, and a
 * silent run driven through a real WorkflowManager.
 */
#include "installer/workflow/AssetDownloader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "packages/PDMTypes.h"
#include "packages/testing/PackageSite.h"
#include "packages/testing/ZipBuilder.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"

namespace {

using namespace oravo::PackageDownloadManager;
using testing_support::PackageSite;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::ZipBuilder;

// One call of Report::failed, as recorded by the fixture.
struct Failure {
  uint32_t code;
  bool retry;
};

class AssetDownloaderTest : public ::testing::Test {
 protected:
  // Both callbacks append rather than overwrite, so a doubled report shows up as a second entry.
  // `bound` is passed through so a case can shorten the wait for the applications description.
  AssetDownloader Make(AssetDownloader::Facts facts,
                       std::chrono::milliseconds bound = AssetDownloader::kApplicationsXmlBound) {
    AssetDownloader::Report report;
    report.failed = [this](uint32_t code, bool retry) { failures_.push_back({code, retry}); };
    report.errorText = [this](const std::string& text) { texts_.push_back(text); };
    return AssetDownloader(std::move(facts), std::move(report), bound);
  }
  // No self-update version is set, so the query carries osVersion; the extraction folder exists on
  // disk.
  AssetDownloader::Facts Facts() {
    AssetDownloader::Facts facts;
    facts.packageServiceUrl = site_.site().Url("applications");
    facts.osVersion = "10.15.7";
    facts.tempExtractionPath = site_.Folder("extraction");
    return facts;
  }

  PackageSite site_;
  std::vector<Failure> failures_;
  std::vector<std::string> texts_;
};

TEST_F(AssetDownloaderTest, TheQueryNamesTheSystemOrTheSelfUpdateVersion) {
  struct Case {
    const char* name;
    std::string selfUpdate;
    std::string query;
  };
  // An empty self-update version gives an osVersion parameter; a non-empty one drops osVersion and
  // adds version. The query is compared as text, so the order of the parameters counts.
  const Case cases[] = {
      {"no self-update version", "", "?name=Quorvane&name=QVLBS&osVersion=10.15.7&platform=osx10"},
      {"self-update version", "5.1.0.12",
       "?name=Quorvane&name=QVLBS&platform=osx10&version=5.1.0.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssetDownloader::Facts facts;
    facts.packageServiceUrl = "https://pkg.test/core/v1/applications";
    facts.osVersion = "10.15.7";
    facts.selfUpdateVersion = c.selfUpdate;
    EXPECT_EQ(Make(facts).getPackageServiceURL(), facts.packageServiceUrl + c.query);
  }
}

TEST_F(AssetDownloaderTest, EachPackageErrorHasItsWorkflowCode) {
  struct Case {
    int32_t type;
    uint32_t code;
  };
  // 0 expects 0. The type -999 has no entry in the table and expects 201, the same code as -201
  // and -210.
  const Case cases[] = {
      {0, 0},      {-3, 214},  {-4, 213},   {-8, 212},   {-10, 211},  {-15, 210},
      {-20, 209},  {-30, 208}, {-45, 207},  {-50, 206},  {-60, 205},  {-190, 204},
      {-220, 203}, {-230, 46}, {-201, 201}, {-210, 201}, {-999, 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(AssetDownloader::WorkflowErrorFor(c.type), c.code);
  }
}

TEST_F(AssetDownloaderTest, TheApplicationsDescriptionArrivesInTheExtractionFolder) {
  site_.site().Add("applications", "<applications/>");
  // A stale file at the destination shows that the download replaces what is already there rather
  // than failing or keeping it.
  const std::string leftover = site_.Folder("extraction") + "/applications.xml";
  testing_support::WriteFile(leftover, "stale");
  std::string path;
  ASSERT_TRUE(Make(Facts()).downloadApplicationsXml(path));
  EXPECT_EQ(path, leftover);
  EXPECT_EQ(ReadFile(path), "<applications/>");
  EXPECT_TRUE(failures_.empty());
  // Exactly one GET: a successful fetch is not repeated. The recorded query has no leading "?".
  const auto requests = site_.site().Requests("GET", "applications");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "name=Quorvane&name=QVLBS&osVersion=10.15.7&platform=osx10");
}

TEST_F(AssetDownloaderTest, AFailedApplicationsDescriptionIsReportedOnceWithItsCode) {
  struct Case {
    const char* name;
    std::string faults;
    bool noFolder;
    std::chrono::milliseconds bound;
    uint32_t code;
    std::string text;
  };
  // A 404 served nine times ends with 213 and no text. An empty extraction path ends with 1 and
  // the detail "ApplicationsXmlDownloadInitFailure". A 503 asking for a 30 s wait, five times,
  // with a 1.5 s bound ends with 207.
  const Case cases[] = {
      {"missing on the server", R"([{"fault": "status", "status": 404, "times": 9}])", false,
       AssetDownloader::kApplicationsXmlBound, 213, ""},
      {"no folder to put it in", "", true, AssetDownloader::kApplicationsXmlBound, 1,
       "ApplicationsXmlDownloadInitFailure"},
      {"a server that asks to wait",
       R"([{"fault": "status", "status": 503, "retryAfter": "30", "times": 5}])", false,
       std::chrono::milliseconds(1500), 207, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's vectors are shared by every case in the loop, so they are emptied first.
    failures_.clear();
    texts_.clear();
    // The file and its fault script are set again for each case; the no-folder case scripts no
    // faults.
    site_.site().Add("applications", "<applications/>");
    site_.site().Script("applications", c.faults);
    AssetDownloader::Facts facts = Facts();
    if (c.noFolder) facts.tempExtractionPath.clear();
    const auto started = std::chrono::steady_clock::now();
    std::string path;
    EXPECT_FALSE(Make(facts, c.bound).downloadApplicationsXml(path));
    // Every case must end within 30 s, so a fetch that waits out the server's requested delays
    // instead of the bound fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].code, c.code);
    EXPECT_EQ(texts_,
              c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
  }
}

// The fetch runs as root: a request with no folder must not turn the
// leftover's path into "/applications.xml". The child sees a folder of the
// test's as "/".
TEST_F(AssetDownloaderTest, NoFolderDeletesNoApplicationsDescriptionAtTheTop) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to change the root folder";
  const std::string top = site_.Folder("top");
  testing_support::WriteFile(top + "/applications.xml", "someone's");
  AssetDownloader::Facts facts = Facts();
  facts.tempExtractionPath.clear();
  // The chroot happens only in the forked child, so the test process keeps its own root. Exit
  // status 2 means the child could not enter the folder, 3 means the download wrongly succeeded,
  // and 0 is the expected end.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // _exit skips atexit handlers and destructors, so the child never runs the fixture's or
    // gtest's teardown a second time.
    if (chroot(top.c_str()) != 0 || chdir("/") != 0) _exit(2);
    std::string path;
    _exit(Make(facts).downloadApplicationsXml(path) ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(top + "/applications.xml"), "someone's");
}

TEST_F(AssetDownloaderTest, TheInstallLibraryPackageIsUnpackedOrNothingOfItStays) {
  ZipBuilder good;
  good.File("QVLBS/OravoKPM.dylib", PatternBytes(200000)).File("QVLBS/kpm.kpmx", "m");
  const std::string goodPath = site_.Folder("zips") + "/good.zip";
  ASSERT_TRUE(good.Write(goodPath));
  // The broken package is a copy of the good one that differs in a single byte.
  std::string broken = ReadFile(goodPath);
  broken[100] ^= 0x33;  // the library's data: it fails its CRC when unpacked
  struct Case {
    const char* name;
    std::string zip;
    bool fetched;
    uint32_t code;
  };
  const Case cases[] = {
      {"a good package", ReadFile(goodPath), true, 0},
      {"a package that does not unpack", broken, false, 46},
  };
  // The counter gives each case its own package name and destination folder, so the second case
  // cannot find files left by the first.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failures_.clear();
    const std::string name = "kpm" + std::to_string(run++);
    const auto package = site_.Add(name, c.zip, PackageSite::Options());
    const std::string destination = site_.Folder("QVLBS-" + name);
    EXPECT_EQ(Make(Facts()).downloadKPMPackage(package.manifestUrl, destination), c.fetched);
    if (c.fetched) {
      EXPECT_EQ(ReadFile(destination + "/QVLBS/OravoKPM.dylib"), PatternBytes(200000));
      EXPECT_TRUE(failures_.empty());
    } else {
      // A package that fails to unpack leaves its destination empty and is reported once with code
      // 46 and no retry.
      EXPECT_TRUE(std::filesystem::is_empty(destination));
      ASSERT_EQ(failures_.size(), 1u);
      EXPECT_EQ(failures_[0].code, c.code);
      EXPECT_FALSE(failures_[0].retry);
    }
  }
}

// A silent run's workflow hears a failed fetch as any failure: one line
// with the fetch's code, and the end of the run.
TEST_F(AssetDownloaderTest, AFailedFetchEndsASilentRunWithItsCode) {
  struct Case {
    const char* name;
    std::string zip;  // served as the package; none when empty
    const char* line;
  };
  ZipBuilder good;
  good.File("OravoKPM.dylib", PatternBytes(100000));
  const std::string goodPath = site_.Folder("zips") + "/silent.zip";
  ASSERT_TRUE(good.Write(goodPath));
  std::string broken = ReadFile(goodPath);
  broken[80] ^= 0x21;
  const Case cases[] = {
      {"package missing", "", "Installation failed with error code: 213\n"},
      {"package that does not unpack", broken, "Installation failed with error code: 46\n"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager takes ownership of the fake. The raw pointer is kept to set its facts, to give
    // it the manager, and to read what it printed.
    auto fake = std::make_unique<testing_support::FakeWorkflowNeighbours>();
    testing_support::FakeWorkflowNeighbours* raw = fake.get();
    raw->facts.silent = raw->facts.administrator = true;
    WorkflowManager manager(std::move(fake));
    raw->manager = &manager;
    // The manager starts in the state in which the package is fetched, so the failure is heard
    // where the workflow expects it.
    manager.setState(DOWNLOAD_AND_LOAD_KPM);
    const std::string name = "silent" + std::to_string(run++);
    const auto package =
        site_.Add(name, c.zip.empty() ? ReadFile(goodPath) : c.zip, PackageSite::Options());
    // The package is added and then its file removed, so the manifest names a file the site no
    // longer has; this case expects code 213.
    if (c.zip.empty()) std::filesystem::remove(package.zipPath);
    AssetDownloader::Report report;
    // Here the report goes to the real manager instead of the fixture's vectors.
    report.failed = [&manager](uint32_t code, bool retry) { manager.onInstallFailed(code, retry); };
    report.errorText = [&manager](const std::string& text) { manager.setErrorText(text); };
    AssetDownloader downloader(Facts(), std::move(report));
    EXPECT_FALSE(downloader.downloadKPMPackage(package.manifestUrl, site_.Folder("QVLBS-" + name)));
    // A silent run prints exactly one line with the fetch's code and then goes to TERMINATE_REZ.
    EXPECT_EQ(raw->standardOutput, c.line);
    EXPECT_EQ(manager.getState(), TERMINATE_REZ);
  }
}

}  // namespace
