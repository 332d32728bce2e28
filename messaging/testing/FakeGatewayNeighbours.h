/*
 * A test double for MessageGatewayNeighbours: public fields script the role and answers the
 * gateway reads, and other calls are logged as text that tests read with calls() or wait on with
 * waitForCall. One mutex guards the log, the received init data and the proxy credentials, and a
 * condition variable is signalled after each log entry so waiters wake. Plain fields are not
 * guarded, so they are set before the gateway starts; terminating is atomic and may change while
 * it runs.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/MessageGatewayNeighbours.h"

namespace testing_support {

// Records every call the gateway makes of its neighbours, as
// "name(argument,argument)", from any thread. The role and answers are set
// before InitMessageGateway.
class FakeGatewayNeighbours : public MessageGatewayNeighbours {
 public:
  bool administrator = false;
  bool child = false;
  bool uvr = false;
  bool elevationAnswer = true;
  pid_t childPid = 0;  // the elevation's answer: the child's process id
  std::atomic<bool> terminating{false};
  InitData initData;
  // Runs inside elevateAndLaunchProcess, before it answers.
  std::function<void(const std::string& channelName)> onElevate;

  // Presets the credentials getProxyCredentials hands out without logging a call, unlike
  // setProxyCredentials.
  void setContextProxyCredentials(const std::string& user, const std::string& password,
                                  bool remember) {
    std::lock_guard<std::mutex> hold(mutex_);
    proxyUser_ = user;
    proxyPassword_ = password;
    remember_ = remember;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  std::vector<ReceivedInitData> received() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }
  // Waits until `call` was recorded `times` times; false after a fail-safe of
  // 20 s.
  bool waitForCall(const std::string& call, size_t times = 1) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate recounts the whole log on each wake, so calls made before the wait began also
    // count.
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
      size_t seen = 0;
      for (const std::string& recorded : calls_)
        if (recorded == call) ++seen;
      return seen >= times;
    });
  }

  bool isAdministrator() override { return administrator; }
  bool isElevatedChild() override { return child; }
  bool isUVR() override { return uvr; }
  bool isTerminating() override { return terminating.load(); }
  InitData getInitData() override { return initData; }
  void applyInitData(const ReceivedInitData& data) override {
    {
      // Stored before the call is logged, so a test woken by waitForCall("applyInitData()")
      // already finds the data in received(); the lock is dropped first because record takes it
      // again.
      std::lock_guard<std::mutex> hold(mutex_);
      received_.push_back(data);
    }
    record("applyInitData()");
  }
  void receiveMessageFromView(const std::string& name, const std::string& data) override {
    record("receiveMessageFromView(" + name + "," + data + ")");
  }
  void sendMessageToView(const std::string& name, const std::string& data) override {
    record("sendMessageToView(" + name + "," + data + ")");
  }
  void setViewProxyCredentials(const std::string& user, const std::string& password) override {
    record("setViewProxyCredentials(" + user + "," + password + ")");
  }
  void applyStateFromOtherProcess(const std::string& text) override {
    record("applyStateFromOtherProcess(" + text + ")");
  }
  void applyProgressFromOtherProcess(const std::string& text) override {
    record("applyProgressFromOtherProcess(" + text + ")");
  }
  // Not logged; answers from the stored credentials.
  void getProxyCredentials(std::string& user, std::string& password, bool& remember) override {
    std::lock_guard<std::mutex> hold(mutex_);
    user = proxyUser_;
    password = proxyPassword_;
    remember = remember_;
  }
  void setProxyCredentials(const std::string& user, const std::string& password,
                           bool remember) override {
    setContextProxyCredentials(user, password, remember);
    record("setProxyCredentials(" + user + "," + password + "," + (remember ? "true" : "false") +
           ")");
  }
  void setSharedValue(const std::string& value) override {
    record("setSharedValue(" + value + ")");
  }
  void setAnalyticsProxyAuthentication(const std::string& user,
                                       const std::string& password) override {
    record("setAnalyticsProxyAuthentication(" + user + "," + password + ")");
  }
  bool elevateAndLaunchProcess(const std::string& channelName, pid_t& started) override {
    // Logged before onElevate runs, so the hook sees a log that already holds this call.
    record("elevateAndLaunchProcess(" + channelName + ")");
    if (onElevate) onElevate(channelName);
    // started gets childPid whatever the answer: 0 unless a test sets it.
    started = childPid;
    return elevationAnswer;
  }
  bool authorizeAndBlessHelper() override {
    record("authorizeAndBlessHelper()");
    return true;
  }

 private:
  void record(const std::string& call) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      calls_.push_back(call);
    }
    // Notified after unlocking, so woken waiters need not block on the mutex.
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // All below are guarded by mutex_.
  std::vector<std::string> calls_;
  std::vector<ReceivedInitData> received_;
  std::string proxyUser_;
  std::string proxyPassword_;
  bool remember_ = false;
};

}  // namespace testing_support
