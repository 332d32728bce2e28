#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"

namespace testing_support {

// A manager whose sends answer a scripted result and record the GUIDs they
// were given, without any network; a closed gate holds the sends back.
class ScriptedManager : public AnalyticsFramework::AnalyticsManager {
 public:
  // `logger`: non-null for a manager that logs.
  explicit ScriptedManager(void* logger = nullptr) : AnalyticsManager("ScriptedManager") {
    setLogger(logger);
  }
  ~ScriptedManager() override { stopProcessor(); }

  using AnalyticsManager::sendEvent;
  int sendEvent(AnalyticsData* record) override {
    std::unique_lock<std::mutex> hold(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return open_; });
    waiting_ = false;
    lastRecord_ = record;
    sent_.push_back(record->event()->guid());
    return result_;
  }

  // A new pending event; its GUID text.
  const char* Create() {
    const char* guid = nullptr;
    (void)addCreatedEvent(std::make_unique<AnalyticsFramework::AnalyticsEvent>(), &guid);
    return guid;
  }
  void Start() { startProcessor(); }
  void Stop() { stopProcessor(); }

  void SetResult(int result) {
    std::lock_guard<std::mutex> hold(mutex_);
    result_ = result;
  }
  void SetGateOpen(bool open) {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // Waits until a send is held at the closed gate.
  void WaitForHeldSend() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return waiting_; });
  }
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
  }
  // The record of the last send; the manager keeps it until it goes.
  AnalyticsData* LastRecord() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lastRecord_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int result_ = 0;
  bool open_ = true;
  bool waiting_ = false;
  std::vector<std::string> sent_;
  AnalyticsData* lastRecord_ = nullptr;
};

}  // namespace testing_support
