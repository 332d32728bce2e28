#include "peers/install-library/DesktopAppInstaller.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FolderCopy.h"
#include "foundation/utils/RootPath.h"
#include "peers/install-library/CoreLibraryInstaller.h"
#include "peers/install-library/InstalledPackages.h"

namespace kpm {

namespace {

namespace fs = std::filesystem;

constexpr char kInstallFolder[] = "/Applications/Utilities/Oravo Quorvane/";
constexpr char kAppFolder[] = "/Applications/Utilities/Oravo Quorvane/OQV";
// How long a held installation waits before it reports again.
constexpr std::chrono::milliseconds kHoldInterval(20);

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

DesktopAppInstaller::DesktopAppInstaller(const KPMInstallInput& input, std::string packageFolder)
    : input_(input), packageFolder_(std::move(packageFolder)) {}

int DesktopAppInstaller::Run() {
  const int downloaded = Download();
  return downloaded != 0 ? downloaded : Install();
}

int DesktopAppInstaller::Download() {
  for (;;) {
    const Step started = AfterProgress(Report(kKPMReportDownloadStarted, 0));
    if (started == Step::kRetry) continue;
    if (started == Step::kStop) return Finish(kKPMResultCancelled, "cancelled in download");
    std::string error = "no package folder given";
    manifest_ = PackageManifest();
    std::error_code ec;
    const std::string bundle = packageFolder_ + "/" + PackageManifest::kBundleName;
    if (!packageFolder_.empty() && manifest_.Load(packageFolder_, error)) {
      if (fs::is_directory(fs::symlink_status(bundle, ec))) {
        const Step ended = AfterProgress(Report(kKPMReportDownloadEnded, 100));
        if (ended == Step::kRetry) continue;
        if (ended == Step::kStop) return Finish(kKPMResultCancelled, "cancelled in download");
        return 0;
      }
      error = "No bundle folder: " + bundle;
    }
    const int answer = Report(kKPMReportDownloadFailed, 0, kErrorPackageNotFound);
    if (AfterError(answer) != Step::kRetry) return Finish(kErrorPackageNotFound, error);
  }
}

int DesktopAppInstaller::Install() {
  const std::string folder = KIVOUtils::RootPath::Map(kAppFolder);
  const std::string destination = folder + "/" + PackageManifest::kBundleName;
  for (;;) {
    const Step started = AfterProgress(Report(kKPMReportInstallationStarted, 0));
    if (started == Step::kRetry) continue;
    if (started == Step::kStop) return Finish(kKPMResultCancelled, "cancelled in install");
    bool retry = false;
    std::string error;
    // First, so that a library that cannot be installed leaves the app alone.
    if (!CoreLibraryInstaller::Install(error)) {
      const int failed = Fail(kErrorCopyFailed, false, error, retry);
      if (retry) continue;
      return failed;
    }
    const std::string staging = KIVOUtils::TemporaryPathBeside(destination, ".Quorvane.app-");
    int result = CopyBundle(staging, retry);
    if (result == 0 && !retry) result = Commit(staging, destination, retry);
    // After a swap with an older app, the staging folder holds the old one.
    RemoveTree(staging);
    if (retry) continue;
    if (result != 0) return result;
    const InstalledPackages packages(KIVOUtils::RootPath::Map(kInstallFolder));
    if (!packages.Record(manifest_.name(), manifest_.version(), error)) {
      result = Fail(kErrorRecordFailed, false, error, retry);
      if (retry) continue;
      return result;
    }
    // The app is in place: a cancel now comes too late to matter.
    (void)Report(kKPMReportProgress, 100);
    return Finish(0, "installed " + manifest_.name() + " " + manifest_.version());
  }
}

int DesktopAppInstaller::CopyBundle(const std::string& staging, bool& retry) {
  std::vector<Entry> entries;
  std::string error;
  if (!ListBundle(entries, error)) return Fail(kErrorCopyFailed, false, error, retry);
  std::error_code ec;
  fs::create_directories(fs::path(staging).parent_path(), ec);
  if (ec || !fs::create_directory(staging, ec)) {
    return Fail(kErrorCopyFailed, false, "Failed to create " + staging + ": " + ec.message(),
                retry);
  }
  const std::optional<FailurePoint>& failAt = manifest_.failAt();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!CopyEntry(entries[i], staging, error)) return Fail(kErrorCopyFailed, false, error, retry);
    // 100 is reported only once the app is in place.
    const float progress =
        100.0f * static_cast<float>(i + 1) / static_cast<float>(entries.size() + 1);
    if (failAt && !failureInjected_ && progress >= static_cast<float>(failAt->percent)) {
      failureInjected_ = true;
      return Fail(static_cast<int>(failAt->code), failAt->resumable, "injected failure", retry);
    }
    const Step step = AfterProgress(Report(kKPMReportProgress, progress));
    if (step == Step::kRetry) {
      retry = true;
      return 0;
    }
    if (step == Step::kStop) return Finish(kKPMResultCancelled, "cancelled in install");
  }
  return 0;
}

bool DesktopAppInstaller::ListBundle(std::vector<Entry>& entries, std::string& error) const {
  const fs::path source = packageFolder_ + "/" + PackageManifest::kBundleName;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const bool isDirectory = fs::is_directory(it->symlink_status(ec));
    if (ec) break;
    entries.push_back({it->path().lexically_relative(source).string(), isDirectory});
  }
  if (ec) {
    error = "Failed to list " + source.string() + ": " + ec.message();
    return false;
  }
  // A folder sorts before everything inside it.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.relativePath < b.relativePath; });
  return true;
}

bool DesktopAppInstaller::CopyEntry(const Entry& entry, const std::string& staging,
                                    std::string& error) const {
  const std::string source =
      packageFolder_ + "/" + PackageManifest::kBundleName + "/" + entry.relativePath;
  const std::string destination = staging + "/" + entry.relativePath;
  if (!entry.isDirectory) return KIVOUtils::FolderCopy::CopyItem(source, destination, error);
  std::error_code ec;
  fs::create_directory(destination, source, ec);
  if (ec) error = "Failed to create " + destination + ": " + ec.message();
  return !ec;
}

int DesktopAppInstaller::Commit(const std::string& staging, const std::string& destination,
                                bool& retry) {
  // A new app is renamed into place; an existing one is swapped with the
  // copy in one step, so the path never lacks a whole app.
  int rc = renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EEXIST) {
    rc = renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE);
  }
  if (rc == 0) return 0;
  const std::string error =
      "Failed to rename " + staging + " to " + destination + ": " + std::strerror(errno);
  return Fail(kErrorCommitFailed, false, error, retry);
}

int DesktopAppInstaller::Fail(int code, bool resumable, const std::string& text, bool& retry) {
  const int answer = Report(kKPMReportError, 0, static_cast<uint32_t>(code), resumable);
  retry = AfterError(answer) == Step::kRetry;
  return retry ? 0 : Finish(code, text);
}

int DesktopAppInstaller::Report(uint32_t kind, float progress, uint32_t errorCode, bool resumable) {
  KPMInstallStatus status{};
  status.progress = progress;
  status.kind = kind;
  status.errorCode = errorCode;
  status.resumable = resumable ? 1 : 0;
  int answer = input_.statusCallback(&status);
  while (answer == kKPMAnswerHold) {
    std::this_thread::sleep_for(kHoldInterval);
    answer = input_.statusCallback(&status);
  }
  return answer;
}

DesktopAppInstaller::Step DesktopAppInstaller::AfterProgress(int answer) {
  if (answer == kKPMAnswerGoOn || answer == kKPMAnswerResume) return Step::kGoOn;
  if (answer == kKPMAnswerRetry) return Step::kRetry;
  // Cancel, and any answer the library does not know, stop the run.
  return Step::kStop;
}

DesktopAppInstaller::Step DesktopAppInstaller::AfterError(int answer) {
  return answer == kKPMAnswerRetry ? Step::kRetry : Step::kStop;
}

int DesktopAppInstaller::Finish(int result, const std::string& text) {
  statusText_ = "result=" + std::to_string(result) + "; " + text;
  return result;
}

}  // namespace kpm
