#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/InstallProgressRecord.h"
#include "analytics/WorkflowQuitFacts.h"

// The process-wide front end of the ZIR pipeline (ETSInterface.h): the rest
// of the installer records its ZIR events here. Every event goes through
// createAndSendEvent, which adds the run's common parameters and sends it
// against the wrapper's client-app descriptor ("oqvx_client", "5.0.1.381",
// "oqvx"), queued for the pipeline's sender thread unless said otherwise.
// Facts of the run come from AnalyticsNeighbours. No result of the pipeline
// is examined: the callers are told success.
//
// Threads: any thread may call any operation; the guards and texts below are
// guarded by one lock, never held during a pipeline call.
class ETSWrapper {
 public:
  using Params = std::map<std::string, std::string>;

  // One event as its caller gave it: its code and its own parameters.
  struct Event {
    std::string code;
    Params params;
    bool synchronous = false;
  };

  // Created on the first call, made on the main thread at start-up: it
  // initialises the pipeline for the production service and registers the
  // descriptor.
  static ETSWrapper* getInstance();
  // Deletes the wrapper, if any: the pipeline gets 20 s to send what is
  // queued, then drops the rest and shuts down. A second call does nothing.
  static void DestroyInstance();

  // An "OQVX_SERVICE" event whose "eventType" is `eventType`. Always true.
  bool sendServiceEvent(const std::string& eventType);
  // The same with the caller's parameters; "eventType" is written into the
  // caller's map too. Always true.
  bool sendServiceEvent(const std::string& eventType, Params& params);

  // The personal-data consent: "rez-pii-notice-continue" (or, when
  // `alreadyAccepted`, "rez-pii-already-accepted") as a service event with
  // the caller's parameters, then the consent event with the same parameters,
  // "eventType" included. Always true.
  bool sendDataCollectionConsentEvent(Params& params, bool alreadyAccepted);
  // "rez-proxy-mode", only on the first call. Always true.
  bool sendProxyModeEvent();
  // "rez-carousel-load-start" (or, for !`start`, "rez-carousel-load-end"),
  // each once: false when that event was already sent.
  bool sendCarouselLoadEvent(bool start);
  // "rez-quit-clicked" with what the workflow showed when the user quit.
  bool sendQuitEvent(const WorkflowQuitFacts& facts);

  // The install library's download and installation events. The end,
  // retry and error events of a phase are sent only after its start event; a
  // retry no longer once the installation started. A cancelled download's
  // error event is sent on the caller's thread. `record` may be null. Each
  // answers true.
  bool sendDownloadStartEvent();
  bool sendDownloadEndEvent(const InstallProgressRecord* record);
  bool sendDownloadRetryEvent(const std::string& errorCode);
  bool sendDownloadFatalErrorEvent(const std::string& errorCode, const std::string& subErrorCode,
                                   bool cancelled, const InstallProgressRecord* record);
  bool sendBootstrapperStartEvent();
  bool sendBootstrapperFinishEvent();
  bool sendBootstrapperErrorEvent(const std::string& errorCode);

  // The install library's status name for `code`, or its decimal text when
  // the code has no name.
  std::string kpmStatusName(int code) const;
  // The install library's status text after a failed installation: its
  // "//install_result/ets_params/param" elements become parameters of the
  // installation's end and error events.
  std::string getInstallResultXml() const;
  void setInstallResultXml(const std::string& text);

  // "Fresh" until start-up finds an installed desktop app ("Update") or a
  // local package copy ("ESD", "ESD-Update", "UVR").
  std::string getInstallMode() const;
  void setInstallMode(const std::string& mode);
  // The installed desktop app's version; empty when unknown.
  std::string getVersionOnMachine() const;
  void setVersionOnMachine(const std::string& version);
  // The user GUID and country code for the events (when empty, the signed-in
  // user's); in the elevated child they come from the parent as given, empty
  // included.
  std::string getUserGuid() const;
  void setUserGuid(const std::string& value);
  std::string getCountryCode() const;
  void setCountryCode(const std::string& value);
  // Hands the credentials to the pipeline, which uses them for every later
  // post; the pair is kept as the credentials last handed on.
  void setProxyAuthentication(const std::string& user, const std::string& password);
  void getProxyAuthentication(std::string& user, std::string& password) const;

  // The last kRecentEvents events handed to the pipeline, oldest first, as
  // their callers gave them: the run's own account of what it recorded.
  static constexpr size_t kRecentEvents = 256;
  std::vector<Event> recentEvents() const;

 private:
  ETSWrapper();
  ~ETSWrapper();
  ETSWrapper(const ETSWrapper&) = delete;
  ETSWrapper& operator=(const ETSWrapper&) = delete;

  bool createAndSendEvent(const std::string& code, const Params& params,
                          const InstallProgressRecord* record, bool synchronous);
  // Sends only when `guard`, a member flag read under the lock, is set.
  bool sendGuardedEvent(const std::string& code, const Params& params,
                        const InstallProgressRecord* record, bool synchronous, const bool& guard);
  void addCommonParams(const std::string& code, const char* guid);
  bool addInstallResultParams(const char* guid);
  void addDownloadParams(const std::string& code, const InstallProgressRecord* record,
                         const char* guid);

  const char* cadId_ = nullptr;  // the pipeline's; valid until its shut-down
  std::string osVersion_;
  std::string osBitness_;

  mutable std::mutex mutex_;
  // All below are guarded by mutex_.
  std::string installMode_ = "Fresh";
  std::string versionOnMachine_;
  std::string installResultXml_;
  std::string userGuid_;
  std::string countryCode_;
  std::string proxyUser_;
  std::string proxyPassword_;
  bool downloadStarted_ = false;
  bool installStarted_ = false;
  bool proxyModeEventSent_ = false;
  bool carouselLoadStartSent_ = false;
  bool carouselLoadEndSent_ = false;
  std::deque<Event> recent_;
};
