#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/WorkflowQuitFacts.h"
#include "foundation/utils/NativeThread.h"

// The process-wide front end of the ingest pipeline (IngestInterface.h): the
// rest of the installer records its ingest events here. Each event is a flat
// set of named text fields: the common fields of the run (filled at
// Initialize, refreshed before each event) and the event's own, sent with the
// project and api key "izjjrwepwpe-iwcnfbo" and the ingest type "velto",
// queued for the pipeline's sender thread. Facts of the run come from
// AnalyticsNeighbours.
//
// Threads: any thread may call any operation; the common fields and the
// texts below are guarded by one mutex, never held during a pipeline call.
class IngestWrapper {
 public:
  using Fields = std::map<std::string, std::string>;

  // Created on the first call. The first call is made on the main thread at
  // start-up, before any other thread can reach the wrapper.
  static IngestWrapper* getInstance();
  // Deletes the wrapper, if any: the pipeline gets 20 s to send what is
  // queued, then drops the rest and shuts down; the processor-name thread is
  // joined. A second call does nothing. Always true.
  static bool DestroyInstance();

  // Initialises the pipeline (stage service for a stage run, else production),
  // fills the common fields and starts the short-lived thread that adds the
  // processor's name. `isESD`: the installer runs from a local copy of the
  // packages. Once per run. Always true.
  bool Initialize(bool isESD);
  bool isInitialized() const;
  // The indicator the last Initialize was given.
  bool isESD() const;

  // "event.context_guid" (when not empty), "event.subcategory" (the workflow
  // name when empty), "event.type", "event.subtype" (always), "event.value"
  // (when not empty), then the extra fields whose names are not taken yet.
  // True once the event is queued.
  bool sendEvent(const std::string& contextGuid, const std::string& subcategory,
                 const std::string& type, const std::string& subtype, const std::string& value,
                 const Fields& extraFields);
  // "event.type" is "error"; "event.error_code" is present only for a
  // non-zero `errorCode`, with "|" and `subErrorCode` when that is not 0.
  bool sendErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                      const std::string& subtype, int errorCode, const std::string& errorType,
                      const std::string& errorDesc, int subErrorCode, const Fields& extraFields);
  // "rez-quit-clicked" with what the workflow showed when the user quit.
  bool sendQuitEvent(const WorkflowQuitFacts& facts);

  // The analytics name of the workflow's current screen; "" past the last.
  std::string getWorkflowName();
  // "QVI Update" when the run updates an installed desktop app, else "QVI Install".
  std::string getInstallTypeName() const;
  void setIsUpdate(bool isUpdate);
  void setInstalledVersion(const std::string& version);
  std::string getInstalledVersion() const;

  // Each sets its one common field; an empty text changes nothing.
  void setUserGuid(const std::string& value);
  void setServiceLevel(const std::string& value);
  void setServiceCode(const std::string& value);
  void setCountryCode(const std::string& value);
  // Hands the credentials to the pipeline, which uses them for every later
  // post; the pair is kept as the credentials last handed on.
  void setProxyAuthentication(const std::string& user, const std::string& password);
  void getProxyAuthentication(std::string& user, std::string& password) const;

  // The last kRecentEvents field sets handed to the pipeline, oldest first:
  // the run's own account of what it recorded.
  static constexpr size_t kRecentEvents = 256;
  std::vector<Fields> recentEvents() const;

 private:
  IngestWrapper() = default;
  ~IngestWrapper();
  IngestWrapper(const IngestWrapper&) = delete;
  IngestWrapper& operator=(const IngestWrapper&) = delete;

  void buildUserAgent(int64_t major, int64_t minor);
  static void CPUDetailsThreadProc(void* wrapper);
  void setCommonEventFields(bool isESD);
  // Refreshes the per-event common fields before each event.
  void addEventProperties();
  bool createAndSendEvent(const Fields& eventFields);
  void setCommonField(const std::string& name, const std::string& value);

  mutable std::mutex mutex_;
  // All below are guarded by mutex_.
  bool initialized_ = false;
  bool isESD_ = false;
  bool isUpdate_ = false;
  std::string installedVersion_;
  std::string platform_;
  std::string osVersion_;
  std::string userAgent_;
  std::string osBitness_;
  std::string proxyUser_;
  std::string proxyPassword_;
  Fields commonFields_;
  std::deque<Fields> recent_;

  // Started by Initialize, joined by the destructor (main thread only).
  KIVOUtils::NativeThread cpuThread_{false};
  bool cpuThreadStarted_ = false;
};
