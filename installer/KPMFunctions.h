#pragma once

#include <cstddef>
#include <cstdint>

// The install library's C functions that the installer resolves by name from
// the loaded library, and the two records passed across that boundary (their
// offsets are the library's binary interface). Texts handed out by the
// library are freed with kpm_freeString. Every int answer is 0 on success.
extern "C" {

struct KPMInstallStatus;

// Answers of the status callback to the library.
enum : int {
  kKPMAnswerNoRecord = -1,
  kKPMAnswerGoOn = 0,
  kKPMAnswerHold = 2,
  kKPMAnswerResume = 3,
  kKPMAnswerCancel = 4,
  kKPMAnswerRetry = 5,
};

// Kinds of report; 4 and any other value are progress or error reports of
// the current phase (the library sends its errors as kKPMReportError).
enum : uint32_t {
  kKPMReportDownloadStarted = 1,
  kKPMReportDownloadEnded = 2,
  kKPMReportDownloadFailed = 3,
  kKPMReportProgress = 4,
  kKPMReportInstallationStarted = 5,
  kKPMReportError = 6,
};

// Results of the start functions besides error codes.
enum : int {
  kKPMResultInstalled = 0,
  kKPMResultInstalledNoEvents = 6,
  kKPMResultProxyAuthentication = 212,
  kKPMResultCancelled = 215,
};

// Called on the thread that runs the start function, for every report.
using KPMStatusCallback = int (*)(KPMInstallStatus* status);

struct KPMInstallInput {
  uint32_t sourceMode;  // 0 web download, 1 ESD, 5 OEM-ESD
  uint32_t reserved0;
  KPMStatusCallback statusCallback;
  const char* applicationsXml;  // the desktop app's application element
  const char* proxyUser;        // may be empty
  const char* proxyPassword;    // may be empty
};

// Owned by the library; the callback may set the proxy texts on a retry,
// and they must then stay valid until the callback's next report.
struct KPMInstallStatus {
  float progress;  // of the current phase, 0 to 100
  uint32_t kind;
  uint32_t reserved0[5];
  uint32_t errorCode;  // 0: none
  uint8_t resumable;
  uint8_t reserved1[7];
  const char* proxyUser;
  const char* proxyPassword;
  uint64_t reserved2[2];
  uint32_t subErrorCode;
  uint32_t reserved3;
};

// Makes a library reference for the suite installed in `installFolder`, a
// disk path (the caller has mapped "/Applications/Utilities/Oravo Quorvane/"
// below the root).
using kpm_createLibraryRef_t = int (*)(void** libraryRef, const char* installFolder);
using kpm_freeLibraryRef_t = int (*)(void** libraryRef);
// The installed packages as XML ("/package_installation_info/
// installed_package_element" with "name" and "version" children).
using kpm_getInstalledPackagesInfo_t = int (*)(void* libraryRef, char** packagesInfoXml);
using kpm_freeString_t = void (*)(char** text);
// Run the whole download and installation, calling input->statusCallback,
// and answer a result above or an error code. `outValue` is set to 0.
// `dataXml` is "<data><sourcePath>...</sourcePath></data>".
using kpm_startWorkflow_t = int (*)(const KPMInstallInput* input, void** outValue);
using kpm_startWorkflowWithData_t = int (*)(const KPMInstallInput* input, const char* dataXml,
                                            void** outValue);
// Sets `*statusText` to a text describing the last installation's status, or
// leaves it 0 when there was none.
using kpm_getInstallStatus_t = int (*)(char** statusText);
}

static_assert(sizeof(KPMInstallInput) == 40, "KPMInstallInput is 40 bytes");
static_assert(offsetof(KPMInstallInput, sourceMode) == 0);
static_assert(offsetof(KPMInstallInput, statusCallback) == 8);
static_assert(offsetof(KPMInstallInput, applicationsXml) == 16);
static_assert(offsetof(KPMInstallInput, proxyUser) == 24);
static_assert(offsetof(KPMInstallInput, proxyPassword) == 32);

static_assert(sizeof(KPMInstallStatus) == 80, "KPMInstallStatus is 80 bytes");
static_assert(offsetof(KPMInstallStatus, progress) == 0);
static_assert(offsetof(KPMInstallStatus, kind) == 4);
static_assert(offsetof(KPMInstallStatus, errorCode) == 28);
static_assert(offsetof(KPMInstallStatus, resumable) == 32);
static_assert(offsetof(KPMInstallStatus, proxyUser) == 40);
static_assert(offsetof(KPMInstallStatus, proxyPassword) == 48);
static_assert(offsetof(KPMInstallStatus, subErrorCode) == 72);
