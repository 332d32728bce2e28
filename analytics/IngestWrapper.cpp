/*
 * Installer-side wrapper around the ingest C interface: a lazily created singleton whose common
 * fields (run, OS and session facts) live under one mutex, and which turns each send call into an
 * ingest event carrying those fields plus event-specific ones. Initialize must run first. It
 * starts the pipeline, builds the user-agent and OS texts that the common fields copy, and starts
 * a thread that later adds the CPU name. Each send refreshes session fields, creates an event,
 * sets every field, records it among recent events and queues it.
 */
#include "analytics/IngestWrapper.h"

#include <cstdlib>
#include <utility>

#include "analytics/AnalyticsNeighbours.h"
#include "analytics/IngestInterface.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/BuildVersion.h"
#include "foundation/utils/CPUUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/StringUtils.h"

namespace {

// One constant serves as both the project name and the api key of every event.
constexpr char kProjectAndApiKey[] = "izjjrwepwpe-iwcnfbo";
constexpr char kIngestType[] = "velto";
// The pipeline gets this long at shut-down to send what is still queued.
constexpr unsigned int kDrainSeconds = 20;
// Passed to workflowIdOfFile to obtain "event.device_guid".
constexpr int kBootstrapWorkflowIdFile = 1;
// The screen number for which sendQuitEvent adds the time-left and progress fields.
constexpr uint32_t kMainScreen = 13;

constexpr char kBootStrap[] = "Boot Strap";
constexpr char kSsoPii[] = "Elevation+SSO+PII";

// Created by getInstance; DestroyInstance deletes it and resets it to null, so a later getInstance
// makes a new one.
IngestWrapper* g_ingestWrapper = nullptr;

template <typename... Args>
void Log(int level, const char* component, const char* format, Args... args) {
  LogComponent(level, component, "", format, args...);
}

// The text's leading decimal number as atoi reads it.
int LeadingNumber(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

IngestWrapper* IngestWrapper::getInstance() {
  if (g_ingestWrapper == nullptr) g_ingestWrapper = new IngestWrapper();
  return g_ingestWrapper;
}

// Deleting runs the destructor, which shuts the pipeline down. Returns true every time, even when
// no instance exists.
bool IngestWrapper::DestroyInstance() {
  delete g_ingestWrapper;
  g_ingestWrapper = nullptr;
  return true;
}

// The processor-name thread may still write the common fields: it is joined
// before they go.
IngestWrapper::~IngestWrapper() {
  // The queue gets up to kDrainSeconds to empty before ingestShutDown destroys the manager.
  ingestDiscardAllQueuedEventsAfterTimeout(kDrainSeconds);
  ingestShutDown();
  if (cpuThreadStarted_) cpuThread_.waitForFinish();
}

bool IngestWrapper::Initialize(bool isESD) {
  AnalyticsNeighbours& neighbours = AnalyticsNeighbours::Current();
  const AnalyticsNeighbours::RunFacts run = neighbours.runFacts();
  // A failure is only logged; Initialize continues and still returns true.
  if (ingestInit(neighbours.applicationLogger(),
                 run.stageEnvironment ? INGEST_ENVIRONMENT_STAGE : INGEST_ENVIRONMENT_PRODUCTION,
                 nullptr, nullptr) != 0)
    Log(kivo::ERROR, "IngestWrapper", "%s", "Failed to initialize Ingest framework");
  KIVOUtils::OSUtils::OSBitness bitness = 0;
  std::string bitnessText;
  // When the bitness cannot be read, osBitness_ stays empty and "source.os_version" ends in a bare
  // colon, e.g. "14.2.1:".
  if (KIVOUtils::OSUtils::GetCurrentOSBitness(bitness)) {
    Log(kivo::TRACE, "Ingest", "os bitness Received is  %d", bitness);
    bitnessText = std::to_string(bitness);
  } else {
    Log(kivo::WARN, "Ingest", "%s", "Error getting the OS Bitness");
  }
  KIVOUtils::OSUtils::OSVersion os;
  (void)KIVOUtils::OSUtils::GetCurrentOSVersion(os);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    initialized_ = true;
    isESD_ = isESD;
    osBitness_ = bitnessText;
    platform_ = "mac";
    // For example, major 14, minor 2 and patch 1 give "14.2.1".
    osVersion_ =
        std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.patch);
  }
  // Must come before setCommonEventFields, which copies userAgent_ into "event.user_agent".
  buildUserAgent(os.major, os.minor);
  // A second Initialize waits for the first one's thread.
  if (cpuThreadStarted_) cpuThread_.waitForFinish();
  // The thread may write "source.device" before or after setCommonEventFields runs. That function
  // never writes "source.device", so neither order loses the value. cpuThreadStarted_ records
  // whether there is a thread to join.
  cpuThreadStarted_ = cpuThread_.createNativeThread(&CPUDetailsThreadProc, this);
  setCommonEventFields(isESD);
  return true;
}

bool IngestWrapper::isInitialized() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return initialized_;
}

bool IngestWrapper::isESD() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return isESD_;
}

void IngestWrapper::buildUserAgent(int64_t major, int64_t minor) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Ends in "/Mac-" and major.minor, e.g. "/Mac-14.2" for major 14 and minor 2.
  userAgent_ = std::string("Quorvane/") + kInstallerVersion + "/Mac-" + std::to_string(major) +
               "." + std::to_string(minor);
}

void IngestWrapper::CPUDetailsThreadProc(void* wrapper) {
  std::map<std::string, std::string> cpu;
  // On failure the common fields simply lack "source.device".
  if (!KIVOUtils::HardwareUtils::CPUUtils::GetCPUDetails(cpu)) {
    Log(kivo::WARN, "Ingest", "%s", "Failed to get hardware CPU parameters from the machine");
    return;
  }
  const auto name = cpu.find("name");
  if (name != cpu.end())
    static_cast<IngestWrapper*>(wrapper)->setCommonField("source.device", name->second);
}

void IngestWrapper::setCommonEventFields(bool isESD) {
  AnalyticsNeighbours& neighbours = AnalyticsNeighbours::Current();
  const AnalyticsNeighbours::RunFacts run = neighbours.runFacts();
  // Facts are gathered before the lock; the fields are then all written under one hold of the
  // mutex.
  const std::string deviceGuid = neighbours.workflowIdOfFile(kBootstrapWorkflowIdFile);
  bool contextCreated = false;
  // The flag set by contextGuid becomes "context.init".
  const std::string contextGuid = neighbours.contextGuid(contextCreated);
  std::lock_guard<std::mutex> hold(mutex_);
  Fields& f = commonFields_;
  f["event.workflow"] = "Bootstrap";
  f["event.category"] = "ZADUDOV";
  f["event.offline"] = "false";
  f["event.language"] = run.locale;
  f["event.user_agent"] = userAgent_;
  f["event.device_guid"] = deviceGuid;
  if (!run.visitorGuid.empty()) f["event.visitor_guid"] = run.visitorGuid;
  // "ESD" takes precedence, then the run's component, then "QV Installer".
  f["env.com.name"] = isESD ? "ESD" : !run.component.empty() ? run.component : "QV Installer";
  // Read once here, so setIsUpdate after Initialize does not change "env.fw.name".
  f["env.fw.name"] = isUpdate_ ? "update" : "fresh";
  if (!run.campaignId.empty()) f["exp.campaign_id"] = run.campaignId;
  if (!run.variationId.empty()) f["exp.variation_id"] = run.variationId;
  f["content.id"] = run.sapCode;
  f["content.name"] = run.productName;
  f["consumer.client_id"] = "KQVC";
  f["consumer.name"] = "Oravo Quorvane";
  f["source.name"] = "QV Installer";
  f["source.platform"] = platform_;
  f["source.version"] = kInstallerVersion;
  f["source.client_id"] = run.signInClientId;
  f["source.os_version"] = osVersion_ + ":" + osBitness_;
  f["context.guid"] = contextGuid;
  f["context.init"] = contextCreated ? "true" : "false";
  f["context.params"] = run.contextParams;
  f["ui.view_type"] = run.silent ? "cli" : "ui";
  f["qvi.rez_version"] = kInstallerVersion;
  if (!run.webContext.empty()) f["qvi.webContext"] = run.webContext;
}

void IngestWrapper::addEventProperties() {
  // Runs before every event, so session changes reach the next event.
  const AnalyticsNeighbours::SessionFacts session = AnalyticsNeighbours::Current().sessionFacts();
  if (!session.orgIds.empty()) setCommonField("event.org_guid", session.orgIds);
  // Empty values are ignored by setCommonField, so an earlier value is kept.
  setUserGuid(session.userId);
  setServiceLevel(session.serviceLevel);
  setServiceCode(session.serviceCode);
  if (!session.sessionGuid.empty()) setCommonField("event.session_guid", session.sessionGuid);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only a non-ESD component name becomes "VOR".
    if (session.vorWorkflow == "true" && commonFields_["env.com.name"] != "ESD")
      commonFields_["env.com.name"] = "VOR";
    if (!session.desktopAppVersion.empty()) {
      // One version text fills all three fields.
      for (const char* name : {"env.com.version", "consumer.version", "content.author"})
        commonFields_[name] = session.desktopAppVersion;
    }
  }
  setCountryCode(session.countryCode);
  const std::string installed = getInstalledVersion();
  if (!installed.empty()) setCommonField("qvi.current_version", installed);
}

bool IngestWrapper::sendEvent(const std::string& contextGuid, const std::string& subcategory,
                              const std::string& type, const std::string& subtype,
                              const std::string& value, const Fields& extraFields) {
  Fields fields;
  if (!contextGuid.empty()) fields["event.context_guid"] = contextGuid;
  // An empty subcategory becomes the current workflow name.
  fields["event.subcategory"] = subcategory.empty() ? getWorkflowName() : subcategory;
  fields["event.type"] = type;
  fields["event.subtype"] = subtype;
  if (!value.empty()) fields["event.value"] = value;
  // insert keeps existing keys, so an extra field named like one set above does not replace it.
  fields.insert(extraFields.begin(), extraFields.end());
  return createAndSendEvent(fields);
}

bool IngestWrapper::sendErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                                   const std::string& subtype, int errorCode,
                                   const std::string& errorType, const std::string& errorDesc,
                                   int subErrorCode, const Fields& extraFields) {
  Fields fields;
  if (!contextGuid.empty()) fields["event.context_guid"] = contextGuid;
  fields["event.subcategory"] = subcategory;
  fields["event.type"] = "error";
  fields["event.subtype"] = subtype;
  // For example, 42 and 7 give "42|7", and 42 and 0 give "42". A zero errorCode writes no code
  // even when subErrorCode is set.
  if (errorCode != 0) {
    std::string code = std::to_string(errorCode);
    if (subErrorCode != 0) code += "|" + std::to_string(subErrorCode);
    fields["event.error_code"] = code;
  }
  fields["event.error_type"] = errorType;
  fields["event.error_desc"] = errorDesc;
  // As in sendEvent, the extra fields cannot replace the ones set above.
  fields.insert(extraFields.begin(), extraFields.end());
  return createAndSendEvent(fields);
}

bool IngestWrapper::sendQuitEvent(const WorkflowQuitFacts& facts) {
  std::string value;
  // Only screens 3, 4 and 7 get a value; on the others it stays empty, so sendEvent writes no
  // "event.value".
  if (facts.screen == 3 || facts.screen == 4 || facts.screen == 7)
    value = facts.socialSignInStarted ? "social-rivo" : "rivo";
  Fields fields;
  if (facts.screen == kMainScreen) {
    fields["qvi.minutes_left_min"] = std::to_string(facts.minutesLeftMin);
    fields["qvi.minutes_left_max"] = std::to_string(facts.minutesLeftMax);
    fields["qvi.progress_while_quit"] = std::to_string(facts.progress);
  }
  const std::string& error = facts.errorText;
  if (!error.empty()) {
    // Safe to take from index 1 because error is not empty.
    const std::string rest = error.substr(1);
    // "P123" gives code "123" and type "kpm". "C5x" gives "5x" and "qvim", since atoi reads 5.
    // "P0" or "Pabc" read as 0, so they fall to the last branch with the whole text and "diz".
    if (error[0] == 'P' && LeadingNumber(rest) != 0) {
      fields["event.error_code"] = rest;
      fields["event.error_type"] = "kpm";
    } else if (error[0] == 'C' && LeadingNumber(rest) != 0) {
      fields["event.error_code"] = rest;
      fields["event.error_type"] = "qvim";
    } else {
      fields["event.error_code"] = error;
      fields["event.error_type"] = "diz";
    }
  }
  if (!facts.subErrorText.empty()) fields["qvi.sub_error_code"] = facts.subErrorText;
  fields["qvi.screen"] = facts.screenName;
  fields["qvi.screen_time_elapsed"] = std::to_string(facts.screenSecondsElapsed);
  fields["qvi.workflow_state"] = facts.stateName;
  // "rez-quit-clicked" goes in as the context GUID, and the empty subcategory selects the workflow
  // name.
  return sendEvent("rez-quit-clicked", "", "click", "quit", value, fields);
}

std::string IngestWrapper::getWorkflowName() {
  AnalyticsNeighbours& neighbours = AnalyticsNeighbours::Current();
  const uint32_t screen = neighbours.currentScreen();
  const bool ssoPii = neighbours.runFacts().ssoPiiTestSwitch;
  // Screens 0–1 map to the bootstrap name. Screen 2 maps to SSO, or its PII variant under the test
  // switch. For screens 3–9, screen 5 with the switch off and no SSO info on the welcome gives
  // "RIVO".
  if (screen <= 1) return kBootStrap;
  if (screen == 2) return ssoPii ? kSsoPii : "SSO";
  if (screen <= 9) {
    if (ssoPii) return kSsoPii;
    return neighbours.welcomeShowsSsoInfo() ? "SSO" : "RIVO";
  }
  if (screen <= 11) return "Survey";
  if (screen == 12) return "PII";
  // Screens 13–14 use the install-type name; any screen above 14 gives an empty name.
  if (screen <= 14) return getInstallTypeName();
  return "";
}

std::string IngestWrapper::getInstallTypeName() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return isUpdate_ ? "QVI Update" : "QVI Install";
}

void IngestWrapper::setIsUpdate(bool isUpdate) {
  std::lock_guard<std::mutex> hold(mutex_);
  isUpdate_ = isUpdate;
}

void IngestWrapper::setInstalledVersion(const std::string& version) {
  std::lock_guard<std::mutex> hold(mutex_);
  installedVersion_ = version;
}

std::string IngestWrapper::getInstalledVersion() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return installedVersion_;
}

void IngestWrapper::setUserGuid(const std::string& value) {
  setCommonField("event.user_guid", value);
}

void IngestWrapper::setServiceLevel(const std::string& value) {
  setCommonField("user.service_level", value);
}

void IngestWrapper::setServiceCode(const std::string& value) {
  setCommonField("user.service_code", value);
}

void IngestWrapper::setCountryCode(const std::string& value) {
  setCommonField("qvi.countryCode", value);
}

void IngestWrapper::setProxyAuthentication(const std::string& user, const std::string& password) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    proxyUser_ = user;
    proxyPassword_ = password;
  }
  (void)ingestSetProxyAuthentication(user.c_str(), password.c_str());
}

void IngestWrapper::getProxyAuthentication(std::string& user, std::string& password) const {
  std::lock_guard<std::mutex> hold(mutex_);
  user = proxyUser_;
  password = proxyPassword_;
}

std::vector<IngestWrapper::Fields> IngestWrapper::recentEvents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Oldest event first.
  return std::vector<Fields>(recent_.begin(), recent_.end());
}

bool IngestWrapper::createAndSendEvent(const Fields& eventFields) {
  const char* guid = nullptr;
  if (ingestCreateEvent(&guid, kProjectAndApiKey, kIngestType) != 0) {
    Log(kivo::WARN, "Ingest", "%s", "Error in creating Ingest event.");
    return false;
  }
  // Session fields are refreshed before the common fields are copied.
  addEventProperties();
  Fields fields;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    fields = commonFields_;
  }
  // Common fields are copied first, so for a name in both, the common value stays.
  fields.insert(eventFields.begin(), eventFields.end());
  // Any refused property ends the call with false, and the event is not sent.
  for (const auto& [name, value] : fields) {
    const int result = ingestSetEventProperty(guid, name.c_str(), value.c_str());
    if (result != 0) {
      Log(kivo::WARN, "Ingest", "Error in adding parameter to ingest event.Ingest Error code : %d",
          result);
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    recent_.push_back(fields);
    // Recorded before queueing, so an event whose queueing fails is still listed. The list keeps
    // at most kRecentEvents entries and drops the oldest.
    if (recent_.size() > kRecentEvents) recent_.pop_front();
  }
  // The key is a constant that outlives the queue, as the pipeline requires for the api-key
  // pointer it holds until the event is sent.
  const int result = ingestSendEvent(kProjectAndApiKey, guid, EVENT_SEND_QUEUED);
  if (result != 0) {
    Log(kivo::WARN, "Ingest", "Error in sending Ingest event. Ingest Error code : %d", result);
    return false;
  }
  return true;
}

void IngestWrapper::setCommonField(const std::string& name, const std::string& value) {
  // An empty value never clears or replaces a field.
  if (value.empty()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  commonFields_[name] = value;
}
