#include "analytics/IngestWrapper.h"

namespace {

IngestWrapper* g_ingestWrapper = nullptr;

}  // namespace

IngestWrapper* IngestWrapper::getInstance() {
  if (g_ingestWrapper == nullptr) g_ingestWrapper = new IngestWrapper();
  return g_ingestWrapper;
}

bool IngestWrapper::DestroyInstance() {
  delete g_ingestWrapper;
  g_ingestWrapper = nullptr;
  return true;
}

bool IngestWrapper::Initialize(bool isESD) {
  std::lock_guard<std::mutex> hold(mutex_);
  initialized_ = true;
  isESD_ = isESD;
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

bool IngestWrapper::sendEvent(const std::string& contextGuid, const std::string& subcategory,
                              const std::string& type, const std::string& subtype,
                              const std::string& value, const Fields& extraFields) {
  Fields fields;
  if (!contextGuid.empty()) fields["event.context_guid"] = contextGuid;
  fields["event.subcategory"] = subcategory;
  fields["event.type"] = type;
  fields["event.subtype"] = subtype;
  if (!value.empty()) fields["event.value"] = value;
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
  if (errorCode != 0) {
    std::string code = std::to_string(errorCode);
    if (subErrorCode != 0) code += "|" + std::to_string(subErrorCode);
    fields["event.error_code"] = code;
  }
  fields["event.error_type"] = errorType;
  fields["event.error_desc"] = errorDesc;
  fields.insert(extraFields.begin(), extraFields.end());
  return createAndSendEvent(fields);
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
  std::lock_guard<std::mutex> hold(mutex_);
  proxyUser_ = user;
  proxyPassword_ = password;
}

void IngestWrapper::getProxyAuthentication(std::string& user, std::string& password) const {
  std::lock_guard<std::mutex> hold(mutex_);
  user = proxyUser_;
  password = proxyPassword_;
}

std::vector<IngestWrapper::Fields> IngestWrapper::queuedEvents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_;
}

bool IngestWrapper::createAndSendEvent(const Fields& eventFields) {
  std::lock_guard<std::mutex> hold(mutex_);
  Fields fields = commonFields_;
  fields.insert(eventFields.begin(), eventFields.end());
  queue_.push_back(std::move(fields));
  return true;
}

void IngestWrapper::setCommonField(const char* name, const std::string& value) {
  if (value.empty()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  commonFields_[name] = value;
}
