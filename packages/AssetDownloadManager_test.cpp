/*
 * Drives AssetDownloadManager through AssetDownloadHandle against a local PackageSite that serves
 * generated zip packages, their manifests and scripted faults. Each fixture test builds a package
 * with ZipBuilder, starts a workflow, polls with WaitForEnd until it ends, then checks the status,
 * the error record, the unpacked files and the temporary folders under the site root's tmp.
 * ClientIntercept collects what the workflow reports to its client, so the tests can compare it
 * with what they polled. The last test skips the network and feeds an engine error record straight
 * to the manager's file downloader before calling handleDownloadError.
 */
#include "packages/AssetDownloadManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/DleErrorInfo.h"
#include "download/DleTypes.h"
#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/AssetDownloadHandle.h"
#include "packages/UnzipHandler.h"
#include "packages/testing/PackageSite.h"
#include "packages/testing/ZipBuilder.h"
#include "testing/TestFiles.h"

namespace {

using namespace oravo::PackageDownloadManager;
using testing_support::PackageSite;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::Tree;
using testing_support::WaitForEnd;
using testing_support::ZipBuilder;

// A package's content: a few files, one spanning several segments.
std::string PackageZip(const std::string& path) {
  // The zip is written to disk first so that tests can unzip the same file sequentially for the
  // expected tree; its bytes are returned for the site to serve.
  ZipBuilder zip;
  zip.Folder("lib/")
      .File("lib/OravoKPM.dylib", PatternBytes(300000), 0755)
      .File("lib/kpm.kpmx", "marker")
      .Link("lib/current", "OravoKPM.dylib")
      .File("README", "read me");
  // A failed write is reported, but the test goes on with whatever ReadFile returns.
  EXPECT_TRUE(zip.Write(path));
  return ReadFile(path);
}

// Keeps what the workflow tells its client.
class ClientIntercept : public IPdmIntercept {
 public:
  // Reports arrive on a workflow thread while the test thread reads the vectors, hence the mutex;
  // any type other than progress is taken as an error record.
  int execute(const PDMInterceptType& type, const void* data, unsigned) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (type == PDM_INTERCEPT_PROGRESS)
      percentages.push_back(static_cast<const PDMProgressStruct*>(data)->percentage);
    else
      errors.push_back(static_cast<const PDMErrorStruct*>(data)->errorCodes);
    return 0;
  }
  std::mutex mutex_;
  std::vector<int32_t> percentages;
  std::vector<std::string> errors;
};

class AssetDownloadManagerTest : public ::testing::Test {
 protected:
  // Each test's library logging goes to its own RecordingLogger; TearDown unhooks it because log_
  // dies with the fixture.
  void SetUp() override { LoggerBridge::GetInstance()->setLoggerInfo(&log_); }
  void TearDown() override { LoggerBridge::GetInstance()->setLoggerInfo(nullptr); }

  // The intercept is the fixture's, so reports from every case of a looping test pile up in the
  // same vectors and the tests look only at the last entry.
  PDMInputStruct FullPackage(const PackageSite::Package& package, const std::string& folder) {
    PDMInputStruct input;
    input.operationType = PDM_OPERATION_FULL_PACKAGE;
    input.initiatorURL = package.manifestUrl;
    input.operationURL = folder;
    input.validateSignature = false;
    input.intercept = &intercept_;
    return input;
  }
  // The folders the type-0 workflows made below the root's /tmp.
  std::vector<std::string> TemporaryFolders() {
    std::vector<std::string> found;
    // With the error_code overload, a missing tmp folder yields an empty list instead of throwing.
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(site_.site().root().root().Under("tmp"), ignored))
      found.push_back(entry.path().string());
    return found;
  }

  testing_support::RecordingLogger log_;
  PackageSite site_;
  ClientIntercept intercept_;
};

// The corrupted second GET must not end the workflow: it still completes with no error, and its
// tree matches a sequential unzip of the same zip.
TEST_F(AssetDownloadManagerTest, AFullPackageIsDownloadedValidatedAndUnpacked) {
  const std::string zip = PackageZip(site_.Folder("zip") + "/p.zip");
  const auto package = site_.Add("kpm", zip, PackageSite::Options());
  // The asset's second GET (after the probe) arrives with one byte wrong.
  site_.site().Script("kpm.zip", R"([{"fault": "none", "method": "GET"},
                                     {"fault": "corrupt", "method": "GET", "after": 10}])");
  const std::string destination = site_.Folder("QVLBS");
  {
    AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(FullPackage(package, destination)), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    // A second start while the first is still running is refused with 30.
    EXPECT_EQ(handle.startWorkflow(), 30);
    PDMProgressStruct progress;
    ASSERT_TRUE(WaitForEnd(handle, progress));
    PDMErrorStruct error;
    (void)handle.getCurrentError(error);
    EXPECT_EQ(progress.status, PDM_STATUS_COMPLETE);
    EXPECT_EQ(error.errorType, PDM_ERROR_NONE);
    EXPECT_EQ(progress.percentage, 100);
    EXPECT_EQ(progress.assetSize, zip.size());
    // While the handle lives, its type-0 workflow keeps exactly one temporary folder.
    EXPECT_EQ(TemporaryFolders().size(), 1u);
  }
  // A separate sequential unzip gives the expected tree, independent of the workflow's extraction.
  UnzipHandler sequential(nullptr);
  ASSERT_TRUE(sequential.unzip((site_.Folder("zip") + "/p.zip").c_str(),
                               site_.Folder("expected").c_str(), false, UnzipHandler::kEntryModes));
  EXPECT_EQ(Tree(destination), Tree(site_.Folder("expected")));
  // The manifest, validation data and asset went with the handle.
  EXPECT_TRUE(TemporaryFolders().empty());
  // The last progress the client heard was 100, and no error was ever reported to it.
  EXPECT_EQ(intercept_.percentages.back(), 100);
  EXPECT_TRUE(intercept_.errors.empty());
}

// Both the bare and the slash-prefixed asset path must lead to the served asset; each gets its own
// destination, out1 for the leading slash and out2 otherwise.
TEST_F(AssetDownloadManagerTest, ARelativeAssetPathIsJoinedToTheManifestsFolderWithOneSlash) {
  const std::string zip = PackageZip(site_.Folder("zip") + "/p.zip");
  for (const char* path : {"kpm.zip", "/kpm.zip"}) {
    SCOPED_TRACE(path);
    PackageSite::Options options;
    options.assetPath = path;
    const auto package = site_.Add("kpm", zip, options);
    const std::string destination = site_.Folder(std::string("out") + (path[0] == '/' ? "1" : "2"));
    AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(FullPackage(package, destination)), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    PDMProgressStruct progress;
    ASSERT_TRUE(WaitForEnd(handle, progress));
    EXPECT_EQ(progress.status, PDM_STATUS_COMPLETE);
    EXPECT_EQ(ReadFile(destination + "/README"), "read me");
  }
}

// Each case breaks the manifest or the asset and checks the error type, the leading codes, whether
// the final status is retryable or fatal according to isRetryable, and that the client was sent
// the same codes.
TEST_F(AssetDownloadManagerTest, EachFailureEndsWithItsErrorAndItsCodes) {
  const std::string zip = PackageZip(site_.Folder("zip") + "/p.zip");
  std::string broken = zip;
  broken[60] ^= 0x5A;  // inside the first file's data: its CRC fails
  struct Case {
    const char* name;
    std::string zip;
    PackageSite::Options options;
    std::string manifestOverride;  // served instead of the manifest when set
    std::string faults;            // of the asset
    int32_t type;
    std::string codesPrefix;
  };
  PackageSite::Options tinySegments;
  tinySegments.segmentSize = 0x8000;  // the engine would download in 64 KiB
  PackageSite::Options wrongSize;
  // The manifest claims one byte more than the asset really has.
  wrongSize.claimedSize = zip.size() + 1;
  const Case cases[] = {
      {"manifest not XML", zip, {}, "not xml", "", PDM_ERROR_INVALID_DATA, "P:-3"},
      {"manifest without assets",
       zip,
       {},
       "<manifest><version>1</version></manifest>",
       "",
       PDM_ERROR_INVALID_DATA,
       "P:-3"},
      {"sizes disagree", zip, wrongSize, "", "", PDM_ERROR_INVALID_DATA, "P:-3"},
      {"segment size the engine clamps", zip, tinySegments, "", "", PDM_ERROR_INVALID_DATA, "P:-3"},
      {"asset missing",
       zip,
       {},
       "",
       R"([{"fault": "status", "status": 404}])",
       PDM_ERROR_INVALID_URL,
       "P:-4,PS:404,G:-4"},
      {"archive that does not unpack", broken, {}, "", "", PDM_ERROR_ACTION_FAILED, "P:-230"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "pkg" + std::to_string(run++);
    const auto package = site_.Add(name, c.zip, c.options);
    // The override is served under the manifest's own name, in place of the generated manifest.
    if (!c.manifestOverride.empty()) site_.site().Add(name + "-manifest.xml", c.manifestOverride);
    if (!c.faults.empty()) site_.site().Script(name + ".zip", c.faults);
    const std::string destination = site_.Folder("out-" + name);
    AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(FullPackage(package, destination)), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    PDMProgressStruct progress;
    ASSERT_TRUE(WaitForEnd(handle, progress));
    PDMErrorStruct error;
    (void)handle.getCurrentError(error);
    EXPECT_EQ(error.errorType, c.type);
    // rfind(prefix, 0) == 0 is a starts-with test; the 404 case, for example, must begin with
    // package code -4, then PS:404, then the engine's G:-4.
    EXPECT_EQ(error.errorCodes.rfind(c.codesPrefix, 0), 0u) << error.errorCodes;
    EXPECT_EQ(progress.status,
              error.isRetryable ? PDM_STATUS_RETRYABLE_ERROR : PDM_STATUS_FATAL_ERROR);
    // Asserted rather than expected, because back() on an empty vector would be undefined.
    ASSERT_FALSE(intercept_.errors.empty());
    EXPECT_EQ(intercept_.errors.back(), error.errorCodes);
  }
}

// Thirty files of i*9000+1 bytes (1 up to 261001) are spread over d0 to d3, plus a symlink; the
// overlapped extraction must produce the same tree in its extraction folder as a sequential unzip.
TEST_F(AssetDownloadManagerTest, OverlappedExtractionGivesTheTreeOfTheSequentialPath) {
  ZipBuilder builder;
  for (int i = 0; i < 30; ++i)
    builder.File("d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                 PatternBytes(static_cast<size_t>(i) * 9000 + 1, static_cast<uint32_t>(i)));
  builder.Link("d0/link", "f0");
  const std::string zipPath = site_.Folder("zip") + "/o.zip";
  ASSERT_TRUE(builder.Write(zipPath));
  const auto package = site_.Add("over", ReadFile(zipPath), PackageSite::Options());
  UnzipHandler sequential(nullptr);
  ASSERT_TRUE(sequential.unzip(zipPath.c_str(), site_.Folder("expected").c_str(), false,
                               UnzipHandler::kEntryModes));
  PDMInputStruct input;
  input.operationType = PDM_OPERATION_OVERLAPPED_EXTRACTION;
  // The manifest is handed over as data here, not fetched from a URL.
  input.initiatorData = package.manifest;
  input.operationURL = site_.Folder("work");
  input.extractionFolder = site_.Folder("overlapped");
  input.prefs.tailFirst = true;  // the central directory first, as a package wants
  AssetDownloadHandle handle;
  ASSERT_EQ(handle.initialize(input), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  PDMProgressStruct progress;
  ASSERT_TRUE(WaitForEnd(handle, progress));
  EXPECT_EQ(progress.status, PDM_STATUS_COMPLETE_EXTRACTED);
  EXPECT_EQ(Tree(site_.Folder("overlapped")), Tree(site_.Folder("expected")));
  // A nonzero extraction progress shows that the overlapped path actually ran.
  EXPECT_GT(progress.extractionProgress, 0u);
  // The extract action unpacked the whole file too.
  auto work = Tree(site_.Folder("work"));
  // The work folder may hold more than the expected tree, so only each expected entry is compared.
  for (const auto& [path, what] : Tree(site_.Folder("expected")))
    EXPECT_EQ(work[path], what) << path;
}

// Type 3 also fills its extraction folder from the asset that is already
// there, as the overlapped extraction would have during a download.
TEST_F(AssetDownloadManagerTest, AValidAssetAlreadyPresentIsNotDownloadedAgain) {
  const std::string zipPath = site_.Folder("zip") + "/p.zip";
  const std::string zip = PackageZip(zipPath);
  UnzipHandler sequential(nullptr);
  ASSERT_TRUE(sequential.unzip(zipPath.c_str(), site_.Folder("expected").c_str(), false,
                               UnzipHandler::kEntryModes));
  // Each type gets its own package name and work folder, so the site's request log for one does
  // not mix with the other.
  for (const int32_t type : {PDM_OPERATION_MANIFEST_DATA, PDM_OPERATION_OVERLAPPED_EXTRACTION}) {
    SCOPED_TRACE(type);
    const std::string name = "present" + std::to_string(type);
    const auto package = site_.Add(name, zip, PackageSite::Options());
    const std::string work = site_.Folder("work" + std::to_string(type));
    // The copy takes the name of the asset the site would serve, so the workflow finds it in its
    // work folder.
    std::filesystem::copy_file(zipPath, work + "/" + name + ".zip");
    PDMInputStruct input;
    input.operationType = type;
    input.initiatorData = package.manifest;
    input.operationURL = work;
    input.extractionFolder = site_.Folder("x" + std::to_string(type));
    AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    PDMProgressStruct progress;
    ASSERT_TRUE(WaitForEnd(handle, progress));
    EXPECT_EQ(progress.percentage, 100);
    // No GET for the asset means the present copy was accepted without downloading.
    EXPECT_TRUE(site_.site().Requests("GET", name + ".zip").empty());
    // README in the work folder shows that the extract action unpacked the present copy.
    EXPECT_EQ(ReadFile(work + "/README"), "read me");
    if (type == PDM_OPERATION_OVERLAPPED_EXTRACTION) {
      EXPECT_EQ(progress.status, PDM_STATUS_COMPLETE_EXTRACTED);
      EXPECT_EQ(Tree(input.extractionFolder), Tree(site_.Folder("expected")));
      EXPECT_GT(progress.extractionProgress, 0u);
    } else {
      EXPECT_EQ(progress.status, PDM_STATUS_COMPLETE);
    }
  }
}

// A type-0 workflow started again goes on in the folder it made first: the
// handle leaves no folder behind, whether the first run completed or failed.
TEST_F(AssetDownloadManagerTest, AFullPackageStartedAgainKeepsItsOneFolder) {
  const std::string zip = PackageZip(site_.Folder("zip") + "/p.zip");
  std::string broken = zip;
  broken[60] ^= 0x5A;  // inside the first file's data: its CRC fails
  struct Case {
    const char* name;
    std::string zip;
    int32_t status;
  };
  const Case cases[] = {
      {"completed", zip, PDM_STATUS_COMPLETE},
      {"failed at unpacking", broken, PDM_STATUS_FATAL_ERROR},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "again" + std::to_string(run++);
    const auto package = site_.Add(name, c.zip, PackageSite::Options());
    {
      AssetDownloadHandle handle;
      ASSERT_EQ(handle.initialize(FullPackage(package, site_.Folder("out-" + name))), 0);
      PDMProgressStruct progress;
      // Each restart begins only after the previous run ended, so it is accepted with 0.
      for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(handle.startWorkflow(), 0);
        ASSERT_TRUE(WaitForEnd(handle, progress));
        // A restart repeats the outcome: the good package completes again and the broken one fails
        // again.
        EXPECT_EQ(progress.status, c.status);
        EXPECT_EQ(TemporaryFolders().size(), 1u);
      }
    }
    EXPECT_TRUE(TemporaryFolders().empty());
  }
}

TEST_F(AssetDownloadManagerTest, StartAndCloseFollowTheStatus) {
  {
    // startWorkflow gives -40 before initialize, and a default request is refused with -10; the
    // handle is then destroyed with no workflow to close.
    AssetDownloadHandle never;  // closed without a request: nothing runs
    EXPECT_EQ(never.startWorkflow(), -40);
    PDMInputStruct refused;
    EXPECT_EQ(never.initialize(refused), -10);
  }
  PDMInputStruct unknown;
  // initialize accepts the unknown operation type 7; the workflow then completes with percentage
  // -1.
  unknown.operationType = 7;
  unknown.initiatorURL = "https://h/x";
  unknown.operationURL = site_.Folder("unknown");
  AssetDownloadHandle handle;
  ASSERT_EQ(handle.initialize(unknown), 0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(handle.startWorkflow(), 0);
  PDMProgressStruct progress;
  ASSERT_TRUE(WaitForEnd(handle, progress));
  // The manager thread sleeps about 100 ms around each step, so even a workflow with nothing to do
  // takes at least that long.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(progress.status, PDM_STATUS_COMPLETE);
  EXPECT_EQ(progress.percentage, -1);
  // Complete: it may start again, and completes again at once.
  EXPECT_EQ(handle.startWorkflow(), 0);
  ASSERT_TRUE(WaitForEnd(handle, progress));
  EXPECT_EQ(progress.status, PDM_STATUS_COMPLETE);
}

TEST_F(AssetDownloadManagerTest, ClosingADownloadingWorkflowStopsItAndRemovesItsFolder) {
  const std::string big = PatternBytes(8 * 1024 * 1024);
  ZipBuilder builder;
  builder.File("big", big);
  const std::string zipPath = site_.Folder("zip") + "/big.zip";
  ASSERT_TRUE(builder.Write(zipPath));
  const auto package = site_.Add("big", ReadFile(zipPath), PackageSite::Options());
  // Each stall lasts 3000 ms and up to 20 may apply, far beyond the 10 s the close is allowed, so
  // passing shows the close does not wait out the stalls.
  site_.site().Script("big.zip", R"([{"fault": "stall", "method": "GET", "after": 0, "ms": 3000,
                                      "times": 20}])");
  const std::string destination = site_.Folder("dest");
  const auto started = std::chrono::steady_clock::now();
  {
    AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(FullPackage(package, destination)), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    // After 900 ms the handle goes out of scope mid-download, which closes the workflow.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(TemporaryFolders().empty());
  // The cancelled workflow left nothing behind in its destination.
  EXPECT_TRUE(std::filesystem::is_empty(destination));
}

}  // namespace

namespace {

// Each engine error type maps to a package error type; the retryable flag passes through
// unchanged, and the status is retryable only when the flag is set, while ERROR_NONE and an
// unlisted -3 fall back to a fatal download-other error.
TEST(AssetDownloadManagerErrors, EngineErrorsBecomePackageErrorsWithTheirCodes) {
  struct Case {
    int32_t engine;
    bool retryable;
    int32_t type;
    int32_t status;
  };
  const Case cases[] = {
      {ERROR_RENAME_FAILED, false, PDM_ERROR_FILE_SYSTEM, PDM_STATUS_FATAL_ERROR},
      {ERROR_PATH_TOO_LONG, false, PDM_ERROR_FILE_SYSTEM, PDM_STATUS_FATAL_ERROR},
      {ERROR_FILE_HANDLING, true, PDM_ERROR_FILE_SYSTEM, PDM_STATUS_RETRYABLE_ERROR},
      {ERROR_DOWNLOAD_FILE_INVALID, true, PDM_ERROR_DOWNLOAD_FILE_INVALID,
       PDM_STATUS_RETRYABLE_ERROR},
      {ERROR_BITS_SWAPPED_ON_SERVER, false, PDM_ERROR_DOWNLOAD_OTHER, PDM_STATUS_FATAL_ERROR},
      {ERROR_NETWORK_UNAVAILABLE, true, PDM_ERROR_NETWORK_UNAVAILABLE, PDM_STATUS_RETRYABLE_ERROR},
      {ERROR_SERVER_UNRESPONSIVE, true, PDM_ERROR_SERVER_UNRESPONSIVE, PDM_STATUS_RETRYABLE_ERROR},
      {ERROR_HTTP_FAILURE, false, PDM_ERROR_DOWNLOAD_OTHER, PDM_STATUS_FATAL_ERROR},
      {ERROR_OUTPUT_DISK_FULL, false, PDM_ERROR_OUTPUT_DISK_FULL, PDM_STATUS_FATAL_ERROR},
      {ERROR_WRITE_PERMISSION, false, PDM_ERROR_WRITE_PERMISSION, PDM_STATUS_FATAL_ERROR},
      {ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED, false, PDM_ERROR_BYTE_RANGE_NOT_SUPPORTED,
       PDM_STATUS_FATAL_ERROR},
      {ERROR_INVALID_CONFIGURATION, false, PDM_ERROR_INVALID_CONFIGURATION, PDM_STATUS_FATAL_ERROR},
      {ERROR_UNKNOWN, false, PDM_ERROR_DOWNLOAD_OTHER, PDM_STATUS_FATAL_ERROR},
      {ERROR_PROXY_AUTHENTICATION_REQUIRED, true, PDM_ERROR_PROXY_AUTHENTICATION_REQUIRED,
       PDM_STATUS_RETRYABLE_ERROR},
      {ERROR_CLIENT_AUTHENTICATION_REQUIRED, false, PDM_ERROR_DOWNLOAD_OTHER,
       PDM_STATUS_FATAL_ERROR},
      {ERROR_HTTP_INVALID_URL, false, PDM_ERROR_INVALID_URL, PDM_STATUS_FATAL_ERROR},
      {ERROR_NONE, false, PDM_ERROR_DOWNLOAD_OTHER, PDM_STATUS_FATAL_ERROR},
      {-3, false, PDM_ERROR_DOWNLOAD_OTHER, PDM_STATUS_FATAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    // A fresh manager per case, never initialised, so handleDownloadError runs with no workflow at
    // all.
    AssetDownloadManager manager;
    DleErrorInfo info;
    info.errorType = c.engine;
    // 0x100000000 + 503 is 4294967799, whose low 32 bits are 503, which is why the codes read
    // PS:503.
    info.extendedErrorCode = 0x100000000LL + 503;  // kept to 32 bits
    info.retryable = c.retryable;
    const DleErrorRecord record = info.record();
    // The record goes in through the downloader's error-report intercept, and handleDownloadError
    // then builds the package error from the failure the downloader now holds.
    ASSERT_EQ(
        manager.getFileDownloader().execute(IDleIntercept::ERROR_REPORT, &record, sizeof record),
        0);
    manager.handleDownloadError();
    PDMErrorStruct error;
    PDMProgressStruct progress;
    (void)manager.getCurrentError(error);
    (void)manager.getCurrentProgress(progress);
    EXPECT_EQ(error.errorType, c.type);
    EXPECT_EQ(error.isRetryable, c.retryable);
    EXPECT_EQ(error.errorCodes,
              "P:" + std::to_string(c.type) + ",PS:503,G:" + std::to_string(c.engine));
    EXPECT_EQ(progress.status, c.status);
    // The manager's own status must agree with the status in its progress record.
    EXPECT_EQ(manager.getStatus(), c.status);
  }
}

}  // namespace
