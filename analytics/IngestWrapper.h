#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The process-wide front end of the ingest pipeline: the rest of the installer
// records its ingest events here. Each event is a flat set of named text
// fields. Until the ingest pipeline's sender exists, the wrapper keeps the
// events it was given in its queue, in the order given; that queue is what the
// sender will drain. Every operation may be called from any thread.
class IngestWrapper {
 public:
  using Fields = std::map<std::string, std::string>;

  // Created on the first call. The first call is made on the main thread at
  // start-up, before any other thread can reach the wrapper.
  static IngestWrapper* getInstance();
  // Drops the queue and deletes the wrapper; a second call does nothing.
  // Always true.
  static bool DestroyInstance();

  // `isESD`: the installer runs from a local copy of the packages. Always true.
  bool Initialize(bool isESD);
  bool isInitialized() const;
  // The indicator the last Initialize was given.
  bool isESD() const;

  // "event.context_guid" (when not empty), "event.subcategory",
  // "event.type", "event.subtype" (always), "event.value" (when not empty),
  // then the extra fields whose names are not taken yet. True once queued.
  bool sendEvent(const std::string& contextGuid, const std::string& subcategory,
                 const std::string& type, const std::string& subtype, const std::string& value,
                 const Fields& extraFields);
  // "event.type" is "error"; "event.error_code" is present only for a
  // non-zero `errorCode`, with "|" and `subErrorCode` when that is not 0.
  bool sendErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                      const std::string& subtype, int errorCode, const std::string& errorType,
                      const std::string& errorDesc, int subErrorCode, const Fields& extraFields);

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
  // The proxy credentials the sender authenticates with; kept until replaced.
  void setProxyAuthentication(const std::string& user, const std::string& password);
  void getProxyAuthentication(std::string& user, std::string& password) const;

  // The events queued so far, oldest first: the common fields and each
  // event's own fields, the common ones winning a name clash.
  std::vector<Fields> queuedEvents() const;

 private:
  IngestWrapper() = default;
  ~IngestWrapper() = default;
  IngestWrapper(const IngestWrapper&) = delete;
  IngestWrapper& operator=(const IngestWrapper&) = delete;

  bool createAndSendEvent(const Fields& eventFields);
  void setCommonField(const char* name, const std::string& value);

  mutable std::mutex mutex_;
  // All below are guarded by mutex_.
  bool initialized_ = false;
  bool isESD_ = false;
  bool isUpdate_ = false;
  std::string installedVersion_;
  std::string proxyUser_;
  std::string proxyPassword_;
  Fields commonFields_;
  std::vector<Fields> queue_;
};
