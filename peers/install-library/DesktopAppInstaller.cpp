#include "peers/install-library/DesktopAppInstaller.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StagingName.h"
#include "peers/install-library/CoreLibraryInstaller.h"
#include "peers/install-library/InstalledPackages.h"
#include "peers/install-library/SuiteToolsInstaller.h"
#include "platform/posix/RootMode.h"

namespace kpm {

namespace {

namespace fs = std::filesystem;

constexpr char kInstallFolder[] = "/Applications/Utilities/Oravo Quorvane/";
constexpr char kAppFolder[] = "/Applications/Utilities/Oravo Quorvane/OQV";
// The app is copied into a folder of this name beside its place, then renamed.
constexpr char kStagingPrefix[] = ".Quorvane.app-";
// What copying an entry costs beside its bytes, in bytes: the progress of a
// bundle of many small files follows their number.
constexpr uint64_t kEntryCost = 4096;
// Copies that the kernel cannot make go through a buffer of this size.
constexpr size_t kCopyBlockSize = 64 * 1024;
// How long a held installation waits before it reports again.
constexpr std::chrono::milliseconds kHoldInterval(20);

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// A folder made with its package folder's mode or the umask's: as root,
// nobody else may write into the installed app.
void NarrowMode(const std::string& folder, std::error_code& ec) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 ||
      chmod(folder.c_str(), platform::NarrowedForRoot(info.st_mode & 07777)) != 0)
    ec.assign(errno, std::generic_category());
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
    // What a killed installation left beside the app goes first.
    (void)KIVOUtils::StagingName::RemoveStale(folder, kStagingPrefix);
    const std::string staging = KIVOUtils::StagingName::Beside(destination, kStagingPrefix);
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
    if (!SuiteToolsInstaller::Install(packageFolder_, error)) {
      result = Fail(kErrorCopyFailed, false, error, retry);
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
  const bool made = !ec && fs::create_directory(staging, ec);
  if (made) NarrowMode(staging, ec);
  if (!made || ec) {
    return Fail(kErrorCopyFailed, false, "Failed to create " + staging + ": " + ec.message(),
                retry);
  }
  const std::optional<FailurePoint>& failAt = manifest_.failAt();
  const std::chrono::seconds pace(manifest_.copySeconds());
  const auto start = std::chrono::steady_clock::now();
  // One entry's share is kept back: 100 is reported only once the app is in place.
  uint64_t total = kEntryCost;
  for (const Entry& entry : entries) total += entry.size + kEntryCost;
  uint64_t done = 0;
  int reported = 0;
  bool halted = false;
  int result = 0;
  // Counts `bytes` more as copied; false, with `result` set, once the copy must stop.
  const CopiedBytes copied = [&](uint64_t bytes) {
    done += bytes;
    const double share = static_cast<double>(done) / static_cast<double>(total);
    const auto progress = static_cast<float>(100.0 * share);
    if (failAt && !failureInjected_ && progress >= static_cast<float>(failAt->percent)) {
      failureInjected_ = true;
      result = Fail(static_cast<int>(failAt->code), failAt->resumable, "injected failure", retry);
      halted = true;
      return false;
    }
    // A paced copy spreads over its time as its bytes go.
    if (pace.count() > 0)
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(pace * share));
    // Reported once per whole percent, not once per block: each report is a
    // round trip through the installer's workflow.
    if (static_cast<int>(progress) <= reported) return true;
    reported = static_cast<int>(progress);
    const Step step = AfterProgress(Report(kKPMReportProgress, progress));
    if (step == Step::kGoOn) return true;
    if (step == Step::kRetry) retry = true;
    if (step == Step::kStop) result = Finish(kKPMResultCancelled, "cancelled in install");
    halted = true;
    return false;
  };
  for (const Entry& entry : entries) {
    if (!CopyEntry(entry, staging, copied, error))
      return Fail(kErrorCopyFailed, false, error, retry);
    if (halted || !copied(kEntryCost)) return result;
  }
  return 0;
}

bool DesktopAppInstaller::ListBundle(std::vector<Entry>& entries, std::string& error) const {
  const fs::path source = packageFolder_ + "/" + PackageManifest::kBundleName;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) {
      ec.assign(errno, std::generic_category());
      break;
    }
    const Kind kind = S_ISDIR(info.st_mode)   ? Kind::kFolder
                      : S_ISREG(info.st_mode) ? Kind::kFile
                      : S_ISLNK(info.st_mode) ? Kind::kLink
                                              : Kind::kOther;
    const uint64_t size = kind == Kind::kFile ? static_cast<uint64_t>(info.st_size) : 0;
    entries.push_back({it->path().lexically_relative(source).string(), kind, size});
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

// The staging folder is renamed into place whole, so its files are written
// under their own names: no temporary name and rename per file.
bool DesktopAppInstaller::CopyEntry(const Entry& entry, const std::string& staging,
                                    const CopiedBytes& copied, std::string& error) const {
  const std::string source =
      packageFolder_ + "/" + PackageManifest::kBundleName + "/" + entry.relativePath;
  const std::string destination = staging + "/" + entry.relativePath;
  std::error_code ec;
  switch (entry.kind) {
    case Kind::kFolder:
      fs::create_directory(destination, source, ec);
      if (!ec) NarrowMode(destination, ec);
      break;
    case Kind::kLink: {
      const fs::path target = fs::read_symlink(source, ec);
      if (!ec) fs::create_symlink(target, destination, ec);
      break;
    }
    case Kind::kFile:
      return CopyFile(source, destination, copied, error);
    case Kind::kOther:
      ec = std::make_error_code(std::errc::not_supported);
      break;
  }
  if (ec) error = "Failed to copy " + source + " to " + destination + ": " + ec.message();
  return !ec;
}

bool DesktopAppInstaller::CopyFile(const std::string& source, const std::string& destination,
                                   const CopiedBytes& copied, std::string& error) {
  KIVOUtils::ScopedFd from(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (from.get() < 0 || fstat(from.get(), &info) != 0) {
    error = "Failed to read " + source + ": " + std::strerror(errno);
    return false;
  }
  KIVOUtils::ScopedFd to(
      open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0) {
    error = "Failed to write " + destination + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> block(kCopyBlockSize);
  for (;;) {
    const ssize_t got = read(from.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "Failed to read " + source + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    if (!KIVOUtils::WriteAllBytes(to.get(), block.data(), static_cast<size_t>(got))) {
      error = "Failed to write " + destination + ": " + std::strerror(errno);
      return false;
    }
    // Stopped: the staging folder goes as a whole.
    if (!copied(static_cast<uint64_t>(got))) return true;
  }
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (fchmod(to.get(), platform::NarrowedForRoot(info.st_mode & 07777)) != 0 ||
      futimens(to.get(), times) != 0 || !to.Close()) {
    error = "Failed to write " + destination + ": " + std::strerror(errno);
    return false;
  }
  return true;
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
