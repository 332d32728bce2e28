#include "analytics/ETSWrapper.h"

namespace {

constexpr char kServiceEventCode[] = "OQVX_SERVICE";

ETSWrapper* g_etsWrapper = nullptr;

}  // namespace

ETSWrapper* ETSWrapper::getInstance() {
  if (g_etsWrapper == nullptr) g_etsWrapper = new ETSWrapper();
  return g_etsWrapper;
}

void ETSWrapper::DestroyInstance() {
  delete g_etsWrapper;
  g_etsWrapper = nullptr;
}

bool ETSWrapper::sendServiceEvent(const std::string& eventType) {
  Params params;
  return sendServiceEvent(eventType, params);
}

bool ETSWrapper::sendServiceEvent(const std::string& eventType, Params& params) {
  params["eventType"] = eventType;
  return createAndSendEvent(kServiceEventCode, params, false);
}

std::string ETSWrapper::getInstallMode() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return installMode_;
}

void ETSWrapper::setInstallMode(const std::string& mode) {
  std::lock_guard<std::mutex> hold(mutex_);
  installMode_ = mode;
}

std::string ETSWrapper::getVersionOnMachine() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return versionOnMachine_;
}

void ETSWrapper::setVersionOnMachine(const std::string& version) {
  std::lock_guard<std::mutex> hold(mutex_);
  versionOnMachine_ = version;
}

std::vector<ETSWrapper::Event> ETSWrapper::queuedEvents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_;
}

bool ETSWrapper::createAndSendEvent(const std::string& code, const Params& params,
                                    bool synchronous) {
  std::lock_guard<std::mutex> hold(mutex_);
  queue_.push_back({code, params, synchronous});
  return true;
}
