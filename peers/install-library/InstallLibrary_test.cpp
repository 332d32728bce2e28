/*
 * Tests the installer library end to end through its exported C interface: the built library is
 * loaded with dlopen and its functions are resolved by name, then workflows run against a
 * temporary root. The fixture builds a package folder with a manifest and a small app bundle
 * holding files, an executable, a symbolic link and five resources. It points the start input at
 * that package and routes every status report through RecordingCallback, which stores the report
 * and answers through the test's own function. Tests then check the result code, the order of
 * reports, the progress values, the app folder's entries, the status text and the
 * installed-package list.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/NativeLibrary.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "installer/KPMFunctions.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/posix/PrivateFolder.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// These mirror the library's KPMError values for bad input and a package that cannot be found or
// read.
constexpr int kInvalidInput = 101;
constexpr int kPackageNotFound = 102;

// The library as the installer sees it: loaded with dlopen, functions
// resolved by name.
struct Library {
  void* handle = nullptr;
  kpm_createLibraryRef_t createLibraryRef = nullptr;
  kpm_freeLibraryRef_t freeLibraryRef = nullptr;
  kpm_getInstalledPackagesInfo_t getInstalledPackagesInfo = nullptr;
  kpm_freeString_t freeString = nullptr;
  kpm_startWorkflow_t startWorkflow = nullptr;
  kpm_startWorkflowWithData_t startWorkflowWithData = nullptr;
  kpm_getInstallStatus_t getInstallStatus = nullptr;

  bool Load() {
    // RTLD_NOW binds every symbol at load, so a missing dependency fails here instead of at a
    // later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    handle = dlopen(QUORVANE_KPM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    Resolve("kpm_createLibraryRef", createLibraryRef);
    Resolve("kpm_freeLibraryRef", freeLibraryRef);
    Resolve("kpm_getInstalledPackagesInfo", getInstalledPackagesInfo);
    Resolve("kpm_freeString", freeString);
    Resolve("kpm_startWorkflow", startWorkflow);
    Resolve("kpm_startWorkflowWithData", startWorkflowWithData);
    Resolve("kpm_getInstallStatus", getInstallStatus);
    // Resolve leaves a null pointer for a name dlsym cannot find, so Load is true only when all
    // seven functions were found.
    return createLibraryRef && freeLibraryRef && getInstalledPackagesInfo && freeString &&
           startWorkflow && startWorkflowWithData && getInstallStatus;
  }
  template <typename F>
  void Resolve(const char* name, F& function) {
    // dlsym answers a void pointer; it is cast to the typed function pointer the field holds.
    function = reinterpret_cast<F>(dlsym(handle, name));
  }
};

// What the callback saw, and how it answers: `answer` gets each report and
// the number of reports before it.
struct Callback {
  // Each status is copied here in the order the library sent it, including repeats of a held
  // report.
  std::vector<KPMInstallStatus> reports;
  std::function<int(const KPMInstallStatus&, size_t)> answer;
};
// The status callback receives only the status, so it reaches the current test's Callback through
// this global, which SetUp sets and TearDown clears.
Callback* g_callback = nullptr;

int RecordingCallback(KPMInstallStatus* status) {
  g_callback->reports.push_back(*status);
  // The index passed on is the number of earlier reports; with no answer function set, every
  // report is answered with 0.
  return g_callback->answer ? g_callback->answer(*status, g_callback->reports.size() - 1) : 0;
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream writes and closes at the end of the statement; binary mode keeps the
  // bytes unchanged.
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  // A missing file leaves the stream empty, so ReadFile answers "" instead of failing.
  content << in.rdbuf();
  return content.str();
}

class InstallLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.Load()) << dlerror();
    g_callback = &callback;
    package = root.path() + "/package";
    // The tests expect the app under the temporary root at the same relative path the library uses
    // for the app folder.
    appFolder = root.path() + "/Applications/Utilities/Oravo Quorvane/OQV";
    app = appFolder + "/Quorvane.app";
    // This manifest's name and version reappear in the status text and the package list the tests
    // check.
    MakePackage("name=OQVX\nversion=5.0.1.20\n");
    applicationXml =
        "<application><name>Quorvane</name><version>5.0.1.20</version>"
        "<manifestUrl>file://" +
        package +
        "/package.manifest</manifestUrl>"
        "</application>";
    // Aggregate order follows KPMInstallInput; tests later change statusCallback, applicationsXml
    // and sourceMode by name.
    input = {0, 0, &RecordingCallback, applicationXml.c_str(), "", ""};
  }
  void TearDown() override { g_callback = nullptr; }

  // Existing files are overwritten, so a test may call this again to change only the manifest.
  void MakePackage(const std::string& manifest) {
    WriteFile(package + "/package.manifest", manifest);
    WriteFile(package + "/Quorvane.app/Contents/Info.plist", "<plist/>");
    WriteFile(package + "/Quorvane.app/Contents/MacOS/Quorvane", "#!/bin/sh\n");
    chmod((package + "/Quorvane.app/Contents/MacOS/Quorvane").c_str(), 0755);
    const std::string link = package + "/Quorvane.app/Contents/Frameworks/link";
    fs::create_directories(fs::path(link).parent_path());
    // create_symlink fails when the path already exists, which it does on a second call, so the
    // old link is removed first.
    fs::remove(link);
    fs::create_symlink("../MacOS/Quorvane", link);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      WriteFile(package + "/Quorvane.app/Contents/Resources/" + name + ".txt", name);
    }
  }

  int Start() {
    // `out` starts non-null so that the check below proves startWorkflow clears it.
    void* out = &callback;
    const int result = library.startWorkflow(&input, &out);
    EXPECT_EQ(out, nullptr);
    return result;
  }

  std::vector<float> ProgressOf(uint32_t kind) const {
    std::vector<float> values;
    for (const KPMInstallStatus& report : callback.reports) {
      if (report.kind == kind) values.push_back(report.progress);
    }
    return values;
  }

  std::vector<uint32_t> ErrorCodes() const {
    std::vector<uint32_t> codes;
    for (const KPMInstallStatus& report : callback.reports) {
      // Only reports carrying an error code are kept, so an error report repeated on hold appears
      // once per repetition.
      if (report.errorCode != 0) codes.push_back(report.errorCode);
    }
    return codes;
  }

  // Every entry of the app folder (the app and any temporary folder).
  std::vector<std::string> AppFolderEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing app folder sets `ec` and leaves the list empty rather than throwing.
    for (fs::directory_iterator it(appFolder, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    return names;
  }

  void ExpectAppInstalled() const {
    // Only the app may remain: a staging folder left beside it would make a second entry.
    EXPECT_EQ(AppFolderEntries(), std::vector<std::string>{"Quorvane.app"});
    EXPECT_EQ(ReadFile(app + "/Contents/Resources/c.txt"), "c");
    EXPECT_EQ(ReadFile(app + "/Contents/Info.plist"), "<plist/>");
    struct stat info {};
    ASSERT_EQ(stat((app + "/Contents/MacOS/Quorvane").c_str(), &info), 0);
    // The executable's 0755 mode must survive the copy from the package.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The link must be copied as a link with its relative target, not followed into a file.
    EXPECT_EQ(fs::read_symlink(app + "/Contents/Frameworks/link"), "../MacOS/Quorvane");
  }

  std::string InstallStatus() const {
    char* text = nullptr;
    // getInstallStatus allocates the text; freeString releases it and must set the pointer back to
    // null.
    EXPECT_EQ(library.getInstallStatus(&text), 0);
    const std::string status = text != nullptr ? text : "";
    library.freeString(&text);
    EXPECT_EQ(text, nullptr);
    return status;
  }

  std::string PackagesXml(const std::string& folder) const {
    void* reference = nullptr;
    // Each call makes its own reference for `folder` and frees it before returning, so no
    // reference outlives a query.
    EXPECT_EQ(library.createLibraryRef(&reference, folder.c_str()), 0);
    char* xml = nullptr;
    EXPECT_EQ(library.getInstalledPackagesInfo(reference, &xml), 0);
    const std::string text = xml != nullptr ? xml : "";
    library.freeString(&xml);
    EXPECT_EQ(library.freeLibraryRef(&reference), 0);
    EXPECT_EQ(reference, nullptr);
    return text;
  }

  testing_support::TempRoot root;
  Library library;
  Callback callback;
  std::string package;
  std::string appFolder;
  std::string app;
  std::string applicationXml;
  KPMInstallInput input{};
};

// With the default answers the run goes download start, download end, installation start, then
// progress, with no error reports.
TEST_F(InstallLibraryTest, InstallsTheAppWithRisingProgress) {
  ASSERT_EQ(Start(), kKPMResultInstalled);
  ExpectAppInstalled();
  ASSERT_GE(callback.reports.size(), 4u);
  EXPECT_EQ(callback.reports[0].kind, kKPMReportDownloadStarted);
  EXPECT_EQ(callback.reports[1].kind, kKPMReportDownloadEnded);
  EXPECT_EQ(callback.reports[2].kind, kKPMReportInstallationStarted);
  const std::vector<float> progress = ProgressOf(kKPMReportProgress);
  ASSERT_GE(progress.size(), 3u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  // A progress report is sent only once the whole percent passes the last one reported, which
  // starts at 0, so the first report is at least 1.
  EXPECT_GT(progress.front(), 0.0f);
  EXPECT_EQ(progress.back(), 100.0f);
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_EQ(InstallStatus(), "result=0; installed OQVX 5.0.1.20");
}

// A report is a round trip through the installer: many files are reported
// once per whole percent, and a large file weighs its bytes, reported as
// they are copied.
TEST_F(InstallLibraryTest, ProgressFollowsTheBytesOncePerPercent) {
  // The 400 one-byte files each weigh the fixed entry cost, and the 2 MiB file sorts last in the
  // bundle's sorted entry list.
  for (int i = 0; i < 400; ++i)
    WriteFile(package + "/Quorvane.app/Contents/Resources/many/" + std::to_string(i), "x");
  WriteFile(package + "/Quorvane.app/Contents/Resources/zz.bin", std::string(2 << 20, 'z'));
  ASSERT_EQ(Start(), kKPMResultInstalled);
  const std::vector<float> progress = ProgressOf(kKPMReportProgress);
  ASSERT_GE(progress.size(), 3u);
  // Every report must raise the whole percent, so there can be no more than 100 of them.
  EXPECT_LE(progress.size(), 100u);
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_GT(static_cast<int>(progress[i]), static_cast<int>(progress[i - 1]));
  EXPECT_EQ(progress.back(), 100.0f);
  // Before the large last file, less than half of the bytes were copied;
  // the progress then moves with its bytes.
  const auto large =
      std::find_if(progress.begin(), progress.end(), [](float value) { return value >= 50.0f; });
  ASSERT_NE(large, progress.begin());
  // About 413 entries of 4096 cost each, roughly 1.69 MB, come before the large file out of
  // roughly 3.8 MB in all, so the copy stands near 44 percent when that file starts.
  EXPECT_LT(*(large - 1), 50.0f);
  // The large file's 32 blocks of 64 KiB are each about 1.7 percent, so nearly every block crosses
  // a whole percent and is reported below 99.
  EXPECT_GE(std::count_if(large, progress.end(), [](float value) { return value < 99.0f; }), 20);
}

// A paced package's copy takes its time, the progress spread over it.
TEST_F(InstallLibraryTest, PacedCopyTakesItsTimeWithTheProgressSpread) {
  // copy-seconds=1 makes the copy sleep until the start time plus one second times the share
  // copied, and the extra 1 MiB file gives it many blocks to spread.
  MakePackage("name=OQVX\nversion=5.0.1.20\ncopy-seconds=1\n");
  WriteFile(package + "/Quorvane.app/Contents/Resources/large.bin", std::string(1 << 20, 'q'));
  std::vector<std::pair<float, std::chrono::steady_clock::time_point>> seen;
  callback.answer = [&seen](const KPMInstallStatus& status, size_t) {
    if (status.kind == kKPMReportProgress)
      seen.emplace_back(status.progress, std::chrono::steady_clock::now());
    return kKPMAnswerGoOn;
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Start(), kKPMResultInstalled);
  ExpectAppInstalled();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Half of the way came no sooner than half of the time.
  const auto half =
      std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.first >= 50.0f; });
  ASSERT_NE(half, seen.end());
  // Pacing holds a 50 percent share back until 500 ms after the copy began, and this test's start
  // time is earlier still, so the bound must hold.
  EXPECT_GE(half->second - start, std::chrono::milliseconds(500));
  EXPECT_GE(seen.size(), 10u);
}

TEST_F(InstallLibraryTest, InstalledPackageIsListedForTheInstallFolder) {
  const std::string installFolder = root.path() + "/Applications/Utilities/Oravo Quorvane/";
  // Before any installation, the list for the install folder has no package element.
  EXPECT_EQ(PackagesXml(installFolder).find("installed_package_element"), std::string::npos);
  ASSERT_EQ(Start(), kKPMResultInstalled);
  KIVOUtils::XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(PackagesXml(installFolder)));
  std::string version;
  ASSERT_TRUE(parser.stringValueForXQuery(
      "/package_installation_info/installed_package_element[name='OQVX']/version", version));
  EXPECT_EQ(version, "5.0.1.20");
}

TEST_F(InstallLibraryTest, ReinstallReplacesTheOldAppWhole) {
  // The old app holds a file the package lacks and an older c.txt; after reinstalling, both must
  // be gone or replaced.
  WriteFile(app + "/Contents/Resources/stale.txt", "old");
  WriteFile(app + "/Contents/Resources/c.txt", "old c");
  ASSERT_EQ(Start(), kKPMResultInstalled);
  ExpectAppInstalled();
  // The stale file disappears because the old app is swapped out whole, not updated file by file.
  EXPECT_FALSE(fs::exists(app + "/Contents/Resources/stale.txt"));
}

TEST_F(InstallLibraryTest, HoldRepeatsTheReportUntilGoOn) {
  // Report resends a held status every 20 ms, so the run waits on the installation start until the
  // report index reaches 6.
  callback.answer = [](const KPMInstallStatus& status, size_t index) {
    return status.kind == kKPMReportInstallationStarted && index < 6 ? kKPMAnswerHold
                                                                     : kKPMAnswerGoOn;
  };
  ASSERT_EQ(Start(), kKPMResultInstalled);
  // Reports 2 to 5 are holds of the installation start, report 6 its go-on.
  EXPECT_EQ(ProgressOf(kKPMReportInstallationStarted).size(), 5u);
  ExpectAppInstalled();
}

TEST_F(InstallLibraryTest, CancelLeavesNoAppAndNoTemporaryFolder) {
  const struct Case {
    const char* name;
    bool oldApp;
    uint32_t cancelAtKind;
  } cases[] = {
      {"midway, fresh install", false, kKPMReportProgress},
      {"midway, over an old app", true, kKPMReportProgress},
      {"at the download start", false, kKPMReportDownloadStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(appFolder);
    if (c.oldApp) WriteFile(app + "/Contents/Resources/old.txt", "old");
    callback.reports.clear();
    const uint32_t kind = c.cancelAtKind;
    // Midway the staging copy is the only entry of a fresh install; over an old app it sits beside
    // that app.
    const size_t midwayEntries = c.oldApp ? 2 : 1;
    callback.answer = [this, kind, midwayEntries](const KPMInstallStatus& status, size_t) {
      if (status.kind != kind) return kKPMAnswerGoOn;
      // Progress reports below 50 are let through so the cancel comes midway in the copy.
      if (kind == kKPMReportProgress && status.progress < 50.0f) return kKPMAnswerGoOn;
      // Midway the copy sits beside the app, not in its place.
      if (kind == kKPMReportProgress) {
        EXPECT_EQ(AppFolderEntries().size(), midwayEntries);
      }
      return kKPMAnswerCancel;
    };
    // A cancel answer at any of these points ends the run with the cancelled result.
    EXPECT_EQ(Start(), kKPMResultCancelled);
    if (c.oldApp) {
      // Over an old app, the cancelled copy must leave the old app in place with its own content.
      EXPECT_EQ(AppFolderEntries(), std::vector<std::string>{"Quorvane.app"});
      EXPECT_EQ(ReadFile(app + "/Contents/Resources/old.txt"), "old");
    } else {
      EXPECT_TRUE(AppFolderEntries().empty());
    }
    // The status text is checked only by its result prefix, since its remainder names the phase
    // the cancel came in.
    EXPECT_EQ(InstallStatus().rfind("result=215; ", 0), 0u);
  }
}

// A run killed midway cannot clean up: the next run removes the copy it left
// beside the app, and leaves the one of a run still going.
TEST_F(InstallLibraryTest, KilledInstallationLeavesNoCopyTheNextRunKeeps) {
  // The child writes a byte into this pipe when it reaches midway, so the parent kills it only
  // then.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t killed = fork();
  if (killed == 0) {
    // The child's callback blocks forever once progress reaches 50, leaving its staging folder on
    // disk when it is killed.
    callback.answer = [&ready](const KPMInstallStatus& status, size_t) {
      if (status.kind == kKPMReportProgress && status.progress >= 50.0f) {
        (void)!write(ready[1], "k", 1);
        for (;;) pause();
      }
      return kKPMAnswerGoOn;
    };
    // _exit skips destructors and exit handlers that would touch the fixture's state shared across
    // the fork.
    _exit(Start());
  }
  // The parent closes its copy of the write end; only the child writes.
  close(ready[1]);
  pollfd midway{ready[0], POLLIN, 0};
  // The parent waits at most 10 seconds for the child to report midway.
  const bool reachedMidway = poll(&midway, 1, 10000) == 1;
  kill(killed, SIGKILL);
  int status = 0;
  waitpid(killed, &status, 0);
  close(ready[0]);
  ASSERT_TRUE(reachedMidway);
  const std::vector<std::string> left = AppFolderEntries();
  ASSERT_EQ(left.size(), 1u);
  // The test expects the killed run's staging name to begin with the prefix, the child's process
  // ID and a dash.
  const std::string killedPrefix = ".Quorvane.app-" + std::to_string(killed) + "-";
  EXPECT_EQ(left[0].rfind(killedPrefix, 0), 0u) << left[0];
  // A copy this process is making, as another thread's run would.
  const std::string live =
      ".Quorvane.app-" + std::to_string(getpid()) + "-" + "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  fs::create_directory(appFolder + "/" + live);

  ASSERT_EQ(Start(), kKPMResultInstalled);
  std::vector<std::string> entries = AppFolderEntries();
  std::sort(entries.begin(), entries.end());
  // After the run, the killed child's folder is gone while the live one remains beside the new
  // app.
  EXPECT_EQ(entries, (std::vector<std::string>{live, "Quorvane.app"}));
  EXPECT_EQ(ReadFile(app + "/Contents/Resources/c.txt"), "c");
}

TEST_F(InstallLibraryTest, InjectedFailureEndsTheRunWithItsCode) {
  // fail-at gives a percent and an error code; the failure is raised once the copy reaches 40
  // percent.
  MakePackage("name=OQVX\nversion=5.0.1.20\nfail-at=40:103\n");
  // The installer answers a non-resumable error with cancel.
  callback.answer = [](const KPMInstallStatus& status, size_t) {
    return status.errorCode != 0 ? kKPMAnswerCancel : kKPMAnswerGoOn;
  };
  EXPECT_EQ(Start(), 103);
  EXPECT_EQ(ErrorCodes(), std::vector<uint32_t>{103});
  EXPECT_EQ(callback.reports.back().kind, kKPMReportError);
  EXPECT_EQ(callback.reports.back().resumable, 0);
  EXPECT_TRUE(AppFolderEntries().empty());
  EXPECT_EQ(InstallStatus(), "result=103; injected failure");
  const std::vector<float> progress = ProgressOf(kKPMReportProgress);
  ASSERT_FALSE(progress.empty());
  // The failure is raised before the progress report that would reach 40, so every progress report
  // sent stays below it.
  EXPECT_LT(progress.back(), 40.0f);
}

TEST_F(InstallLibraryTest, RetryAfterAResumableFailureInstalls) {
  // The resumable flag marks the injected error as one the installer may retry.
  MakePackage("name=OQVX\nversion=5.0.1.20\nfail-at=60:77:resumable\n");
  // Held twice on the error (the page shows it), then the user retries.
  int errors = 0;
  callback.answer = [&errors](const KPMInstallStatus& status, size_t) {
    if (status.errorCode == 0) return kKPMAnswerGoOn;
    // The first two error reports are held and the third is answered with retry, so the same
    // status with code 77 is seen three times.
    return ++errors < 3 ? kKPMAnswerHold : kKPMAnswerRetry;
  };
  ASSERT_EQ(Start(), kKPMResultInstalled);
  EXPECT_EQ(ErrorCodes(), (std::vector<uint32_t>{77, 77, 77}));
  for (const KPMInstallStatus& report : callback.reports) {
    if (report.errorCode != 0) {
      EXPECT_EQ(report.resumable, 1);
    }
  }
  // Retry restarts the installation phase, so its start is reported twice; the injected failure
  // fires only once per run, so the second pass completes.
  EXPECT_EQ(ProgressOf(kKPMReportInstallationStarted).size(), 2u);
  ExpectAppInstalled();
}

TEST_F(InstallLibraryTest, RetryAnswerRestartsTheCopy) {
  bool retried = false;
  callback.answer = [&retried](const KPMInstallStatus& status, size_t) {
    // Only the first progress report at 50 percent or more is answered with retry; every later
    // report goes on.
    if (status.kind != kKPMReportProgress || status.progress < 50.0f || retried) {
      return kKPMAnswerGoOn;
    }
    retried = true;
    return kKPMAnswerRetry;
  };
  ASSERT_EQ(Start(), kKPMResultInstalled);
  EXPECT_EQ(ProgressOf(kKPMReportInstallationStarted).size(), 2u);
  ExpectAppInstalled();
}

TEST_F(InstallLibraryTest, PipeInTheBundleFailsTheCopyAndLeavesNothing) {
  // A named pipe is neither folder, file nor link, so its entry fails the copy with the
  // copy-failed code and the staging folder is removed.
  ASSERT_EQ(mkfifo((package + "/Quorvane.app/Contents/Resources/pipe").c_str(), 0644), 0);
  EXPECT_EQ(Start(), 103);
  EXPECT_EQ(ErrorCodes(), std::vector<uint32_t>{103});
  EXPECT_TRUE(AppFolderEntries().empty());
}

// The suite's programs the package carries (here the desktop service) go
// into the shared folder with their signatures; a program without its
// signature fails the installation and is not put in place.
TEST_F(InstallLibraryTest, SuiteProgramIsPutInPlaceOnlyWithItsSignature) {
  const struct Case {
    const char* name;
    bool signature;
    int result;
  } cases[] = {
      {"signed", true, kKPMResultInstalled},
      {"signature missing", false, 103},
  };
  // A program inside the package's service folder, whose signature file sits beside it with a .sig
  // suffix.
  const std::string service = "OVD/Oravo Zadudov Service.app/Contents/MacOS/Oravo Zadudov Service";
  const std::string common =
      root.path() + "/Library/Application Support/Oravo/Oravo Zadudov Common";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the shared folder and the package's service folder are cleared so each case starts
    // without the other's files.
    fs::remove_all(common);
    fs::remove_all(package + "/OVD");
    callback.reports.clear();
    WriteFile(package + "/" + service, "#!/bin/sh\n");
    if (c.signature) WriteFile(package + "/" + service + ".sig", "signature");
    EXPECT_EQ(Start(), c.result);
    // The program and its signature are installed together or not at all.
    EXPECT_EQ(fs::exists(common + "/" + service), c.signature);
    EXPECT_EQ(fs::exists(common + "/" + service + ".sig"), c.signature);
    if (c.signature) {
      struct stat info {};
      ASSERT_EQ(stat((common + "/" + service).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0755u);
      EXPECT_EQ(ReadFile(common + "/" + service + ".sig"), "signature");
    }
  }
}

// Each bad manifest or missing bundle makes the download report the not-found code, and the
// default answer ends the run without retrying.
TEST_F(InstallLibraryTest, PackageProblemsFailTheDownload) {
  const struct Case {
    const char* name;
    std::string manifest;
    bool removeBundle;
  } cases[] = {
      {"no version", "name=OQVX\n", false},
      {"bad version", "name=OQVX\nversion=5.0.x.1\n", false},
      {"name with markup", "name=<x>\nversion=1.0.0.0\n", false},
      {"unknown key", "name=OQVX\nversion=1.0.0.0\nsize=3\n", false},
      {"repeated key", "name=OQVX\nname=OQVX\nversion=1.0.0.0\n", false},
      {"fail-at past 99", "name=OQVX\nversion=1.0.0.0\nfail-at=100:3\n", false},
      {"fail-at without code", "name=OQVX\nversion=1.0.0.0\nfail-at=40\n", false},
      {"fail-at, bad flag", "name=OQVX\nversion=1.0.0.0\nfail-at=40:3:later\n", false},
      {"zero fail-at code", "name=OQVX\nversion=1.0.0.0\nfail-at=40:0\n", false},
      {"zero copy-seconds", "name=OQVX\nversion=1.0.0.0\ncopy-seconds=0\n", false},
      {"copy-seconds past 60", "name=OQVX\nversion=1.0.0.0\ncopy-seconds=61\n", false},
      {"copy-seconds not a number", "name=OQVX\nversion=1.0.0.0\ncopy-seconds=3s\n", false},
      {"no bundle", "name=OQVX\nversion=1.0.0.0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The package is removed and rebuilt so no earlier case's manifest or bundle carries over.
    fs::remove_all(package);
    MakePackage(c.manifest);
    if (c.removeBundle) fs::remove_all(package + "/Quorvane.app");
    callback.reports.clear();
    EXPECT_EQ(Start(), kPackageNotFound);
    ASSERT_FALSE(callback.reports.empty());
    EXPECT_EQ(callback.reports.back().kind, kKPMReportDownloadFailed);
    EXPECT_EQ(callback.reports.back().errorCode, static_cast<uint32_t>(kPackageNotFound));
    EXPECT_FALSE(fs::exists(appFolder));
  }
}

TEST_F(InstallLibraryTest, RetryAfterAFailedDownloadFindsThePackage) {
  fs::remove_all(package);
  // On the download failure the callback builds the package and answers retry, so the restarted
  // download finds it.
  callback.answer = [this](const KPMInstallStatus& status, size_t) {
    if (status.kind != kKPMReportDownloadFailed) return kKPMAnswerGoOn;
    MakePackage("name=OQVX\nversion=5.0.1.20\n");
    return kKPMAnswerRetry;
  };
  ASSERT_EQ(Start(), kKPMResultInstalled);
  ExpectAppInstalled();
}

TEST_F(InstallLibraryTest, DataSourcePathNamesTheLocalCopyThatHoldsThePackage) {
  const std::string copy = root.path() + "/esd";
  fs::create_directories(copy + "/packages");
  // The package is moved into a packages folder under the local copy, where the data's source path
  // points.
  fs::rename(package, copy + "/packages/OQVX");
  const std::string data = "<data><sourcePath>" + copy + "</sourcePath></data>";
  // Source mode 1 with an empty application text relies on the data's source path alone.
  input.sourceMode = 1;
  input.applicationsXml = "";
  void* out = nullptr;
  ASSERT_EQ(library.startWorkflowWithData(&input, data.c_str(), &out), kKPMResultInstalled);
  ExpectAppInstalled();
}

TEST_F(InstallLibraryTest, LocalCopyRunWithoutApplicationFindsThePackageBesideTheLibrary) {
  // The copy's layout: resources/OravoKPM.dylib and packages/OQVX.
  const std::string copy = root.path() + "/esd";
  fs::create_directories(copy + "/resources");
  fs::create_directories(copy + "/packages");
  fs::copy_file(QUORVANE_KPM_LIBRARY, copy + "/resources/OravoKPM.dylib");
  // The signature goes beside the copied library, since installing the library reads own path plus
  // ".sig" and fails without it.
  fs::copy_file(std::string(QUORVANE_KPM_LIBRARY) + ".sig", copy + "/resources/OravoKPM.dylib.sig");
  fs::rename(package, copy + "/packages/OQVX");
  void* handle = dlopen((copy + "/resources/OravoKPM.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto start = reinterpret_cast<kpm_startWorkflow_t>(dlsym(handle, "kpm_startWorkflow"));
  ASSERT_NE(start, nullptr);
  for (const uint32_t mode : {1u, 5u}) {
    SCOPED_TRACE(mode);
    fs::remove_all(appFolder);
    input.sourceMode = mode;
    input.applicationsXml = "";
    // A null output pointer is accepted here.
    EXPECT_EQ(start(&input, nullptr), kKPMResultInstalled);
    ExpectAppInstalled();
  }
  dlclose(handle);
}

TEST_F(InstallLibraryTest, BadInputIsRefusedWithoutReports) {
  const struct Case {
    const char* name;
    std::function<void(KPMInstallInput&)> change;
    bool withData;
    const char* data;
  } cases[] = {
      {"no callback", [](KPMInstallInput& in) { in.statusCallback = nullptr; }, false, nullptr},
      {"no application text", [](KPMInstallInput& in) { in.applicationsXml = nullptr; }, false,
       nullptr},
      {"unknown source mode", [](KPMInstallInput& in) { in.sourceMode = 2; }, false, nullptr},
      {"malformed application text",
       [](KPMInstallInput& in) { in.applicationsXml = "<application><name>"; }, false, nullptr},
      {"not an application", [](KPMInstallInput& in) { in.applicationsXml = "<other/>"; }, false,
       nullptr},
      {"download without application", [](KPMInstallInput& in) { in.applicationsXml = ""; }, false,
       nullptr},
      {"no data", [](KPMInstallInput&) {}, true, nullptr},
      {"malformed data", [](KPMInstallInput&) {}, true, "<data><sourcePath>"},
      {"data without source path", [](KPMInstallInput&) {}, true, "<data/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a copy of the valid input, so only its one fault is tested.
    KPMInstallInput changed = input;
    c.change(changed);
    const int result = c.withData ? library.startWorkflowWithData(&changed, c.data, nullptr)
                                  : library.startWorkflow(&changed, nullptr);
    EXPECT_EQ(result, kInvalidInput);
  }
  EXPECT_EQ(library.startWorkflow(nullptr, nullptr), kInvalidInput);
  // Refused input sends no report and creates no app folder.
  EXPECT_TRUE(callback.reports.empty());
  EXPECT_FALSE(fs::exists(appFolder));
}

TEST_F(InstallLibraryTest, OneInstallationAtATime) {
  int nested = -1;
  callback.answer = [this, &nested](const KPMInstallStatus& status, size_t) {
    if (status.kind == kKPMReportInstallationStarted)
      nested = library.startWorkflow(&input, nullptr);
    return kKPMAnswerGoOn;
  };
  ASSERT_EQ(Start(), kKPMResultInstalled);
  EXPECT_EQ(nested, 106);
  ExpectAppInstalled();
}

TEST_F(InstallLibraryTest, BadReferencesAndPointersAreRefused) {
  int notAReference = 0;
  void* reference = &notAReference;
  char* text = nullptr;
  EXPECT_EQ(library.createLibraryRef(nullptr, "/x"), kInvalidInput);
  EXPECT_EQ(library.createLibraryRef(&reference, nullptr), kInvalidInput);
  EXPECT_EQ(library.freeLibraryRef(nullptr), kInvalidInput);
  // A pointer not made by createLibraryRef is refused and left unchanged.
  EXPECT_EQ(library.freeLibraryRef(&reference), kInvalidInput);
  EXPECT_EQ(reference, &notAReference);
  EXPECT_EQ(library.getInstalledPackagesInfo(reference, &text), kInvalidInput);
  EXPECT_EQ(library.getInstalledPackagesInfo(nullptr, &text), kInvalidInput);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(library.getInstallStatus(nullptr), kInvalidInput);
  // freeString must accept a null pointer without effect.
  library.freeString(nullptr);
}

TEST_F(InstallLibraryTest, CorruptPackageListFailsTheQuery) {
  const std::string folder = root.path() + "/suite";
  // The second line names a package with markup, which makes the whole query fail with no XML
  // returned.
  WriteFile(folder + "/KPMInstalledPackages.txt", "OQVX=1.0.0.0\n<x>=2\n");
  void* reference = nullptr;
  ASSERT_EQ(library.createLibraryRef(&reference, folder.c_str()), 0);
  char* xml = nullptr;
  EXPECT_NE(library.getInstalledPackagesInfo(reference, &xml), 0);
  EXPECT_EQ(xml, nullptr);
  EXPECT_EQ(library.freeLibraryRef(&reference), 0);
}

TEST_F(InstallLibraryTest, LibraryCarriesItsVersionAndTheMakersSignature) {
  StringUtils::PackageVersion version;
  ASSERT_TRUE(KIVOUtils::FileUtils::GetDynamicLibraryVersion(QUORVANE_KPM_LIBRARY, version));
  StringUtils::PackageVersion expected;
  ASSERT_TRUE(
      StringUtils::GetPackageVersionFromPackageVersionString(QUORVANE_KPM_VERSION, expected));
  // The version embedded in the built library must equal the one the build passed in.
  EXPECT_EQ(StringUtils::ComparePackageVersion(version, expected), 0);
  root.InstallMacOSTools();
  std::string chain;
  ASSERT_FALSE(KIVOUtils::CryptUtils::GetFileDSCANameChain(QUORVANE_KPM_LIBRARY, chain));
  EXPECT_TRUE(KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain));
}

// The suite's shared folder, where the library installs itself.
constexpr char kCore[] = "Library/Application Support/Oravo/Oravo Zadudov Common/Core";

// Names are sorted so the result compares independently of directory order.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(InstallLibraryTest, InstallsItselfIntoTheSharedFolderOverAnOlderCopy) {
  const std::string built = ReadFile(QUORVANE_KPM_LIBRARY);
  const std::string builtSignature = ReadFile(std::string(QUORVANE_KPM_LIBRARY) + ".sig");
  const std::string previous = ReadFile(QUORVANE_KPM_PREVIOUS_LIBRARY);
  const std::string previousSignature =
      ReadFile(std::string(QUORVANE_KPM_PREVIOUS_LIBRARY) + ".sig");
  const struct Case {
    const char* name;
    std::string installed;  // empty: nothing installed
    std::string installedSignature;
    bool replaced;
  } cases[] = {
      {"nothing installed", "", "", true},
      {"an older release", previous, previousSignature, true},
      {"not a library", "not a library", "", true},
      {"the same release", built + "kept", builtSignature, false},
  };
  root.InstallMacOSTools();
  const std::string core = root.Under(kCore);
  const std::string installed = core + "/OravoKPM.dylib";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(core);
    fs::remove_all(appFolder);
    // An empty `installed` leaves nothing written, giving the case with no installed copy.
    if (!c.installed.empty()) WriteFile(installed, c.installed);
    if (!c.installedSignature.empty()) WriteFile(installed + ".sig", c.installedSignature);
    ASSERT_EQ(Start(), kKPMResultInstalled);
    ExpectAppInstalled();
    EXPECT_EQ(ReadFile(installed), c.replaced ? built : c.installed);
    EXPECT_EQ(ReadFile(installed + ".sig"), c.replaced ? builtSignature : c.installedSignature);
    // Only the library and its signature may be left: no temporary file of an interrupted or
    // completed write remains.
    EXPECT_EQ(FolderEntries(core),
              (std::vector<std::string>{"OravoKPM.dylib", "OravoKPM.dylib.sig"}));
    // A kept copy keeps its own bytes and needs no version or chain check.
    if (!c.replaced) continue;
    StringUtils::PackageVersion version, expected;
    ASSERT_TRUE(KIVOUtils::FileUtils::GetDynamicLibraryVersion(installed, version));
    ASSERT_TRUE(
        StringUtils::GetPackageVersionFromPackageVersionString(QUORVANE_KPM_VERSION, expected));
    EXPECT_EQ(StringUtils::ComparePackageVersion(version, expected), 0);
    std::string chain;
    EXPECT_FALSE(KIVOUtils::CryptUtils::GetFileDSCANameChain(installed, chain));
    EXPECT_TRUE(KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain));
  }
}

// A copy of the library without its signature installs nothing: not itself,
// and not the app.
TEST_F(InstallLibraryTest, UnsignedCopyFailsBeforeTheApp) {
  const std::string copy = root.path() + "/unsigned/OravoKPM.dylib";
  fs::create_directories(fs::path(copy).parent_path());
  fs::copy_file(QUORVANE_KPM_LIBRARY, copy);
  const std::string installed = root.Under(kCore) + "/OravoKPM.dylib";
  // An older release is installed first so the test can show it is left untouched.
  WriteFile(installed, ReadFile(QUORVANE_KPM_PREVIOUS_LIBRARY));
  void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto start = reinterpret_cast<kpm_startWorkflow_t>(dlsym(handle, "kpm_startWorkflow"));
  ASSERT_NE(start, nullptr);
  // The copy has no signature beside it, so installing the library fails with the copy-failed code
  // before the app is touched.
  EXPECT_EQ(start(&input, nullptr), 103);
  dlclose(handle);
  EXPECT_EQ(ErrorCodes(), std::vector<uint32_t>{103});
  EXPECT_EQ(ReadFile(installed), ReadFile(QUORVANE_KPM_PREVIOUS_LIBRARY));
  // Only the old library remains; no signature was written for it.
  EXPECT_EQ(FolderEntries(root.Under(kCore)), std::vector<std::string>{"OravoKPM.dylib"});
  EXPECT_FALSE(fs::exists(appFolder));
}

// Loaded as root loads it from a folder another user may write to, from a
// private copy with its signature beside it, it still finds its own file and
// signature, in that copy: it installs itself from there, though the file it
// was copied from is gone.
TEST_F(InstallLibraryTest, FromAPrivateCopyItInstallsItselfFromTheCopy) {
  const std::string open = root.path() + "/open/resources/OravoKPM.dylib";
  fs::create_directories(fs::path(open).parent_path());
  fs::copy_file(QUORVANE_KPM_LIBRARY, open);
  fs::copy_file(std::string(QUORVANE_KPM_LIBRARY) + ".sig", open + ".sig");
  // The source folder is made writable by everyone, the case a root-run installer must not load
  // from directly.
  ASSERT_EQ(chmod(fs::path(open).parent_path().c_str(), 0777), 0);
  platform::PrivateFolder beside(root.path() + "/tmp");
  KIVOUtils::NativeLibrary copy;
  {
    platform::VerifiedFile file;
    ASSERT_TRUE(KIVOUtils::CryptUtils::OpenSignedByOravo(open, beside, file));
    // The library is loaded through the verified file's descriptor; when the loader names it by a
    // descriptor path, OwnPath follows that link to the private copy.
    ASSERT_TRUE(copy.loadLibraryFromDescriptor(file.fd(), open));
  }
  // The original files are removed, so only the private copy can supply the library and its
  // signature.
  fs::remove_all(root.path() + "/open");
  const auto start =
      reinterpret_cast<kpm_startWorkflow_t>(copy.getMethodHandle("kpm_startWorkflow"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start(&input, nullptr), kKPMResultInstalled);
  ExpectAppInstalled();
  const std::string installed = root.Under(kCore) + "/OravoKPM.dylib";
  // The shared folder must hold bytes identical to the built library and its signature.
  EXPECT_EQ(ReadFile(installed), ReadFile(QUORVANE_KPM_LIBRARY));
  EXPECT_EQ(ReadFile(installed + ".sig"), ReadFile(std::string(QUORVANE_KPM_LIBRARY) + ".sig"));
}

}  // namespace
