#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "installer/KPMFunctions.h"
#include "peers/install-library/PackageManifest.h"

namespace kpm {

// The library's own error codes (the start functions' other results are in
// app/KPMFunctions.h).
enum KPMError : int {
  kErrorInvalidInput = 101,     // a null or out-of-range argument, bad XML
  kErrorPackageNotFound = 102,  // no package, or a bad manifest or bundle
  kErrorCopyFailed = 103,       // a file of the bundle could not be copied
  kErrorCommitFailed = 104,     // the copy could not be renamed into place
  kErrorRecordFailed = 105,     // the package list could not be written
  kErrorBusy = 106,             // another installation is running
};

// One run of the desktop-app installation, on the caller's thread: the
// "download" (finding and checking the package), then this library put into
// the suite's shared "Core" folder (CoreLibraryInstaller), the copy of the
// package's "Quorvane.app" to a temporary folder beside
// "/Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app", renamed into
// place at the end, the suite's setup tool and core library the package carries put
// into the desktop-common folder (SuiteToolsInstaller), and the package recorded in the
// install folder's list.
// Every report goes to the input's callback; its answers steer the run: go
// on and resume continue, hold repeats the report (every 20 ms) until
// another answer comes, cancel (or an unknown answer) and retry end
// or restart the phase, and after an error anything but hold or retry ends
// the run with the error. A cancel or failure leaves no temporary folder and
// no partial app; the one a killed run left is removed by the next run.
class DesktopAppInstaller {
 public:
  // `input` has been checked and must outlive the installer; `packageFolder`
  // is a disk path (may be empty: the download then fails).
  DesktopAppInstaller(const KPMInstallInput& input, std::string packageFolder);

  // A start-function result: 0, kKPMResultCancelled or an error code.
  int Run();
  // The last state of the run, for kpm_getInstallStatus.
  const std::string& statusText() const { return statusText_; }

 private:
  enum class Step { kGoOn, kRetry, kStop };  // kStop after a progress report: cancel
  enum class Kind { kFolder, kFile, kLink, kOther };
  // Told of each run of bytes copied; false: stop the copy.
  using CopiedBytes = std::function<bool(uint64_t bytes)>;
  struct Entry {
    std::string relativePath;
    Kind kind;
    uint64_t size;  // of a file; 0 for the rest
  };

  int Download();
  int Install();
  // These answer 0 to go on, or the run's result; `retry` set means the
  // callback asked for the installation phase again.
  int CopyBundle(const std::string& staging, bool& retry);
  int Commit(const std::string& staging, const std::string& destination, bool& retry);
  int Fail(int code, bool resumable, const std::string& text, bool& retry);

  [[nodiscard]] bool ListBundle(std::vector<Entry>& entries, std::string& error) const;
  // Copies `entry` into the staging folder, telling `copied` of a file's
  // bytes as they go; a kOther entry (a pipe, a device) fails the copy.
  // False with `error` when the copy failed, not when `copied` stopped it.
  [[nodiscard]] bool CopyEntry(const Entry& entry, const std::string& staging,
                               const CopiedBytes& copied, std::string& error) const;
  // A new file with `source`'s bytes, mode and times.
  [[nodiscard]] static bool CopyFile(const std::string& source, const std::string& destination,
                                     const CopiedBytes& copied, std::string& error);
  // Sends a report, repeating it while the callback answers hold; answers
  // the callback's first other answer.
  int Report(uint32_t kind, float progress, uint32_t errorCode = 0, bool resumable = false);
  static Step AfterProgress(int answer);
  static Step AfterError(int answer);
  int Finish(int result, const std::string& text);

  const KPMInstallInput& input_;
  const std::string packageFolder_;
  PackageManifest manifest_;
  bool failureInjected_ = false;
  std::string statusText_;
};

}  // namespace kpm
