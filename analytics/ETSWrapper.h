#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The process-wide front end of the ZIR pipeline: the rest of the installer
// records its ZIR events here. Until the pipeline's sender exists, the wrapper
// keeps the events it was given in its queue, in the order given; that queue
// is what the sender will drain. Every operation may be called from any
// thread; the texts below are guarded by one lock of the wrapper.
class ETSWrapper {
 public:
  using Params = std::map<std::string, std::string>;

  // One event as the pipeline gets it: its code and its own parameters.
  struct Event {
    std::string code;
    Params params;
    bool synchronous = false;
  };

  // Created on the first call, made on the main thread at start-up.
  static ETSWrapper* getInstance();
  // Drops the queue and deletes the wrapper; a second call does nothing.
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

  // The install library's download and installation events. The end and
  // error events of a phase are sent only after its start event; a
  // cancelled download's error event is sent at once. Each answers true.
  bool sendDownloadStartEvent();
  bool sendDownloadEndEvent();
  bool sendDownloadFatalErrorEvent(const std::string& errorCode, const std::string& subErrorCode,
                                   bool cancelled);
  bool sendBootstrapperStartEvent();
  bool sendBootstrapperFinishEvent();
  bool sendBootstrapperErrorEvent(const std::string& errorCode);

  // The install library's status name for `code`, or its decimal text when
  // the code has no name.
  std::string kpmStatusName(int code) const;
  // The install library's status text after a failed installation.
  std::string getInstallResultXml() const;
  void setInstallResultXml(const std::string& text);

  // "Fresh" until start-up finds an installed desktop app ("Update") or a
  // local package copy ("ESD", "ESD-Update", "UVR").
  std::string getInstallMode() const;
  void setInstallMode(const std::string& mode);
  // The installed desktop app's version; empty when unknown.
  std::string getVersionOnMachine() const;
  void setVersionOnMachine(const std::string& version);
  // The user GUID and country code for the events; in the elevated child
  // they come from the parent as given, empty included.
  std::string getUserGuid() const;
  void setUserGuid(const std::string& value);
  std::string getCountryCode() const;
  void setCountryCode(const std::string& value);
  // The proxy credentials the sender authenticates with; kept until replaced.
  void setProxyAuthentication(const std::string& user, const std::string& password);
  void getProxyAuthentication(std::string& user, std::string& password) const;

  // The events queued so far, oldest first.
  std::vector<Event> queuedEvents() const;

 private:
  ETSWrapper() = default;
  ~ETSWrapper() = default;
  ETSWrapper(const ETSWrapper&) = delete;
  ETSWrapper& operator=(const ETSWrapper&) = delete;

  bool createAndSendEvent(const std::string& code, const Params& params, bool synchronous);
  // Queues the event only when `guard`, a member flag read under the lock, is set.
  bool sendGuardedEvent(const std::string& code, const Params& params, bool synchronous,
                        const bool& guard);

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
  std::vector<Event> queue_;
};
