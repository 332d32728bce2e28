/*
 * Runs the install library's workflow on a native thread of its own and turns what the library
 * reports into shared workflow state, page progress and analytics events. StartInstallWorkflow
 * creates the thread, whose proc publishes the object in g_installing so that the library's status
 * callback, which carries no argument of ours, can reach it. runInstallation builds the library's
 * input and makes one start call. While that call runs, onInstallStatus answers each report from
 * the sub-state the other process writes; once it returns, finishInstallation picks the final
 * state. join, which the destructor also runs, waits for the thread.
 */
#include "installer/workflow/DesktopAppInstallThread.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <string>

#include "analytics/ETSWrapper.h"
#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"
#include "installer/workflow/InstallLibraryLoader.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";
// The install source for which a known source path is handed to the library as data XML.
constexpr int32_t kSourceESD = 1;

// Sub-states the install callback reads and writes.
enum : uint32_t {
  kSubStateNone = 0,
  kSubStateDownloading = 1,
  kSubStateHold = 2,
  kSubStateQuitDeclined = 3,
  kSubStateQuitConfirmed = 4,
  kSubStateRetry = 5,
  kSubStateDownloadOver = 6,
};

// The installation whose thread is running: the library's callback carries
// no argument of ours.
std::atomic<DesktopAppInstallThread*> g_installing{nullptr};

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// What the ZIR download events report of the library's status: its record
// carries the phase's progress; rate, click time and detail text it does
// not have, so they stay 0 and empty.
InstallProgressRecord ProgressRecord(const KPMInstallStatus& status) {
  InstallProgressRecord record;
  record.completedPercent = status.progress;
  return record;
}

}  // namespace

DesktopAppInstallThread::DesktopAppInstallThread(WorkflowNeighbours& neighbours,
                                                 WorkflowSharedState& shared,
                                                 WorkflowFailure& failure,
                                                 const InstallLibraryLoader& loader)
    : neighbours_(neighbours), shared_(shared), failure_(failure), loader_(loader) {}

// Joining here keeps the thread from outliving the members it uses.
DesktopAppInstallThread::~DesktopAppInstallThread() { join(); }

void DesktopAppInstallThread::join() {
  // A handle of 0 means no thread was created, so there is nothing to wait for.
  if (thread_.getHandle() != 0) thread_.waitForFinish();
}

std::string DesktopAppInstallThread::getErrorName(int code) {
  return ETSWrapper::getInstance()->kpmStatusName(code);
}

bool DesktopAppInstallThread::StartInstallWorkflow() {
  // A second start while a thread handle is set reports code 1 with "InstallThreadRunning" and
  // creates no thread.
  if (thread_.getHandle() != 0) {
    Log(kivo::WARN, "StartInstallWorkflow: thread (%d) is already running",
        static_cast<int>(thread_.getHandle()));
    failure_.failWithDetail(1, false, "InstallThreadRunning");
    return true;
  }
  if (!thread_.createNativeThread(&DesktopAppInstallThread::InstallThreadProc, this)) {
    Log(kivo::WARN, "%s", "failed to create a new install workflow thread.");
    failure_.failWithDetail(1, false, "InstallThreadCreationFailure");
    return false;
  }
  return true;
}

void DesktopAppInstallThread::InstallThreadProc(void* argument) {
  auto* installation = static_cast<DesktopAppInstallThread*>(argument);
  // The object is published before the library runs, so reports made during the start call find
  // it. It is cleared afterwards, so a later callback gets kKPMAnswerNoRecord.
  g_installing.store(installation);
  installation->runInstallation();
  g_installing.store(nullptr);
}

void DesktopAppInstallThread::runInstallation() {
  const uid_t effective = geteuid(), real = getuid();
  // When the effective user is neither root nor the real user, the effective id is set back to the
  // real one. A failure is only logged, and the install goes on.
  if (effective != 0 && effective != real) {
    Log(kivo::INFO, "Mismatch in euid: %d and uid:%d", static_cast<int>(effective),
        static_cast<int>(real));
    if (seteuid(real) != 0) Log(kivo::WARN, "%s", "Failed to set the effective user id");
  }
  Log(kivo::INFO, "%s", "Installing latest Oravo Quorvane");
  const WorkflowRunFacts facts = neighbours_.runFacts();
  shared_.setSubState(kSubStateNone);
  // The rise check in reportInstallProgress starts from the progress already held in shared state.
  kpmPreviousProgress_ = shared_.getOqvProgress();
  // Cleared so that finishInstallation sees only an error recorded during this run.
  silentInstallError_ = 0;
  const std::string applicationXml = neighbours_.applicationsDescription().desktopAppApplicationXml;
  std::string proxyUser, proxyPassword;
  bool remember = false;
  neighbours_.getProxyCredentials(proxyUser, proxyPassword, remember);
  // The input holds c_str pointers into the locals above; they stay valid for the whole start
  // call, which returns within this function.
  KPMInstallInput input{};
  input.sourceMode = static_cast<uint32_t>(facts.installSource);
  input.statusCallback = &DesktopAppInstallThread::installStatusCallback;
  input.applicationsXml = applicationXml.c_str();
  input.proxyUser = proxyUser.c_str();
  input.proxyPassword = proxyPassword.c_str();
  void* outValue = nullptr;

  // The result stays 1 when no start entry point is called, and that value goes on to
  // finishInstallation.
  int result = 1;
  // Only an ESD source with a known path uses startWorkflowWithData; every other case uses
  // startWorkflow.
  if (!facts.sourcePath.empty() && facts.installSource == kSourceESD) {
    Log(kivo::INFO, "%s", "Passing sourcePath information to KPM");
    KIVOUtils::XMLParser data;
    void* root = nullptr;
    std::string dataXml;
    // Each step of building the XML must succeed. Any failure logs an error and calls no entry
    // point.
    if (data.initWithXMLString("<data/>") && data.getRootNode(root) &&
        data.addChildToNode("sourcePath", facts.sourcePath, root) && data.getXMLString(dataXml)) {
      Log(kivo::INFO, "Inside InstallThreadProc. Passing dataXML to KPM: %s", dataXml.c_str());
      if (loader_.calls().startWorkflowWithData != nullptr)
        result = loader_.calls().startWorkflowWithData(&input, dataXml.c_str(), &outValue);
      else
        failure_.setErrorText("InvalidKPM");
    } else {
      Log(kivo::ERROR, "%s", "Failed to build the data XML for KPM");
    }
  } else if (loader_.calls().startWorkflow != nullptr) {
    result = loader_.calls().startWorkflow(&input, &outValue);
  } else {
    failure_.setErrorText("InvalidKPM");
  }
  finishInstallation(result, facts.silent);
}

void DesktopAppInstallThread::finishInstallation(int result, bool silent) {
  // A silent run cancelled the library on its first error: that error is the result.
  if (silent && silentInstallError_ != 0 && result == kKPMResultCancelled)
    result = static_cast<int>(silentInstallError_);
  // The result is stored in the shared block before the branches; the success branch writes 0 over
  // it.
  shared_.withBlock(
      [result](WorkflowStateBlock& b) { b.errorCode = static_cast<uint32_t>(result); });
  const std::string errorName = getErrorName(result);
  const std::string installType = neighbours_.installTypeName();
  const std::map<std::string, std::string> fields = {
      {"event.value", std::to_string(shared_.getOverallProgress())}};
  const bool quitConfirmed = shared_.getQuitConfirmed();

  // A confirmed quit counts as a cancellation, whatever result the library returned.
  if (result == kKPMResultCancelled || quitConfirmed) {
    Log(kivo::ERROR, "%s", "Installation of OQV is cancelled");
    // Install events are sent only after an install start event was sent, so no cancel, error or
    // end event appears without its start.
    if (installStartRecorded_)
      neighbours_.ingestErrorEvent("", installType, "cancel", result, "install", errorName, 0,
                                   fields);
    shared_.setState(TERMINATE_REZ);
  } else if (result != kKPMResultInstalled && result != kKPMResultInstalledNoEvents) {
    char* status = nullptr;
    // The library's status text is taken only when the entry point exists and returns 0. It is
    // released through the library's own freeString.
    if (loader_.calls().getInstallStatus != nullptr &&
        loader_.calls().getInstallStatus(&status) == 0 && status != nullptr) {
      neighbours_.setInstallResultXml(status);
      // The library's own words are the only record of why (a full disk, a
      // folder it may not write): the log keeps them beside the code.
      Log(kivo::WARN, "Failed to install OQV (error code %d): %s", result, status);
    }
    if (status != nullptr && loader_.calls().freeString != nullptr)
      loader_.calls().freeString(&status);
    neighbours_.zirInstallError(errorName);
    if (installStartRecorded_)
      neighbours_.ingestErrorEvent("OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR", installType, "error",
                                   result, "install", errorName, 0, fields);
    // The state is set before the failure is reported, and the report never offers a retry.
    shared_.setState(FATAL_ERROR_STATE);
    failure_.onInstallFailed(static_cast<uint32_t>(result), false);
  } else {
    shared_.withBlock([](WorkflowStateBlock& b) { b.errorCode = 0; });
    // kKPMResultInstalledNoEvents reaches the same state but sends neither the zir finish nor the
    // end event.
    if (result == kKPMResultInstalled) {
      neighbours_.zirInstallFinish();
      if (installStartRecorded_)
        neighbours_.ingestEvent("OQVX_BOOTSTRAP_INSTALL_END", installType, "install", "end",
                                fields.at("event.value"), fields);
      Log(kivo::INFO, "%s", "OQV installation is completed successfully");
    }
    shared_.setState(POST_OQV_INSTALL_ADMIN);
  }
  // Every branch ends with this sync, so the other process sees the final state.
  shared_.syncStateToOtherProcess();
}

int DesktopAppInstallThread::installStatusCallback(KPMInstallStatus* status) {
  DesktopAppInstallThread* installation = g_installing.load();
  // There is no record to give when the status is null or no installation thread has published
  // itself.
  if (status == nullptr || installation == nullptr) return kKPMAnswerNoRecord;
  return installation->onInstallStatus(*status);
}

int DesktopAppInstallThread::onInstallStatus(KPMInstallStatus& status) {
  const bool progressReport = status.kind == kKPMReportProgress;
  // The page's sub-state comes first. Hold answers hold to every report that is not progress.
  // QuitDeclined resumes. QuitConfirmed cancels at the next report that is not progress. Retry
  // retries. Each of the last three clears the sub-state and syncs, so its answer is given only
  // once.
  switch (shared_.getSubState()) {
    case kSubStateHold:
      if (!progressReport) return kKPMAnswerHold;
      break;
    case kSubStateQuitDeclined:
      shared_.setSubState(kSubStateNone);
      shared_.syncStateToOtherProcess();
      return kKPMAnswerResume;
    case kSubStateQuitConfirmed:
      if (progressReport) break;
      shared_.setSubState(kSubStateNone);
      shared_.syncStateToOtherProcess();
      return kKPMAnswerCancel;
    case kSubStateRetry:
      shared_.setSubState(kSubStateNone);
      if (status.errorCode == kKPMResultProxyAuthentication) {
        bool remember = false;
        // The credentials are kept in members because the library receives pointers to them that
        // must stay valid after this call returns.
        neighbours_.getProxyCredentials(kpmProxyUser_, kpmProxyPassword_, remember);
        status.proxyUser = kpmProxyUser_.c_str();
        status.proxyPassword = kpmProxyPassword_.c_str();
      }
      shared_.syncStateToOtherProcess();
      return kKPMAnswerRetry;
    default:
      break;
  }

  const std::string progressText = std::to_string(shared_.getOverallProgress());
  const std::map<std::string, std::string> fields = {{"event.value", progressText}};
  const std::string installType = neighbours_.installTypeName();
  switch (status.kind) {
    // Download reports answer kKPMAnswerGoOn at once and skip the progress and error handling
    // below. Their end and failure events are sent only after a start event was sent.
    case kKPMReportDownloadStarted:
      shared_.setSubState(kSubStateDownloading);
      shared_.syncStateToOtherProcess();
      neighbours_.zirDownloadStart();
      neighbours_.ingestEvent("OQVX_BOOTSTRAP_DL_START", installType, "download", "start",
                              progressText, fields);
      downloadStartRecorded_ = true;
      return kKPMAnswerGoOn;
    case kKPMReportDownloadEnded:
      shared_.setSubState(kSubStateDownloadOver);
      shared_.syncStateToOtherProcess();
      neighbours_.zirDownloadEnd(ProgressRecord(status));
      if (downloadStartRecorded_)
        neighbours_.ingestEvent("OQVX_BOOTSTRAP_DL_END", installType, "download", "end",
                                progressText, fields);
      return kKPMAnswerGoOn;
    case kKPMReportDownloadFailed: {
      shared_.setSubState(kSubStateDownloadOver);
      shared_.syncStateToOtherProcess();
      const int code = static_cast<int>(status.errorCode);
      const bool cancelled = code == kKPMResultCancelled;
      neighbours_.zirDownloadFatalError(getErrorName(code),
                                        getErrorName(static_cast<int>(status.subErrorCode)),
                                        cancelled, ProgressRecord(status));
      if (downloadStartRecorded_)
        neighbours_.ingestErrorEvent(
            "OQVX_BOOTSTRAP_DL_FATAL_ERROR", installType, cancelled ? "cancel" : "error", code,
            "download", getErrorName(code), static_cast<int>(status.subErrorCode), fields);
      return kKPMAnswerGoOn;
    }
    // After its events are recorded, an install start report goes on to the progress and error
    // handling below.
    case kKPMReportInstallationStarted:
      neighbours_.zirInstallStart();
      neighbours_.ingestEvent("OQVX_BOOTSTRAP_INSTALL_START", installType, "install", "start",
                              progressText, fields);
      installStartRecorded_ = true;
      break;
    default:
      break;
  }

  // A report with no error clears the shared error code, syncs, and passes its progress on.
  if (status.errorCode == 0) {
    shared_.withBlock([](WorkflowStateBlock& b) { b.errorCode = 0; });
    shared_.syncStateToOtherProcess();
    reportInstallProgress(status.progress);
    return kKPMAnswerGoOn;
  }
  if (neighbours_.runFacts().silent) {
    // Nobody can lift a hold without a page: cancel, and report once the library returns.
    if (silentInstallError_ == 0) silentInstallError_ = status.errorCode;
    return kKPMAnswerCancel;
  }
  const bool resumable = status.resumable != 0;
  // A resumable error holds the library and sets the Hold sub-state, so reports that are not
  // progress answer hold until the page writes another sub-state. Any other error cancels.
  if (resumable) shared_.setSubState(kSubStateHold);
  failure_.onInstallFailed(status.errorCode, resumable);
  return resumable ? kKPMAnswerHold : kKPMAnswerCancel;
}

// The library's 0 to 100 is 5 to 100 on the page, which hears only of a rise
// over the previous report.
void DesktopAppInstallThread::reportInstallProgress(float libraryProgress) {
  // The cast to int truncates. 0 gives 5; 50 gives 47.5 + 5 = 52.5, which becomes 52; 100 gives
  // 100.
  const float mapped = static_cast<float>(static_cast<int>(libraryProgress * 95 / 100 + 5));
  shared_.withBlock([mapped](WorkflowStateBlock& b) { b.oqvProgress = mapped; });
  const bool rise = mapped > kpmPreviousProgress_;
  // The value is stored even when it does not rise, so the next rise is measured from the latest
  // report.
  kpmPreviousProgress_ = mapped;
  if (rise) neighbours_.updateOQVProgress(static_cast<int>(mapped), true);
}
