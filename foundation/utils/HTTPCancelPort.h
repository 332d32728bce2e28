#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace KIVOUtils {

// A named, process-wide port through which another thread cancels the HTTP
// send that waits on it. The send creates the port before its wait and
// destroys it after, so a name is valid only while that send waits.
class HTTPCancelPort {
 public:
  // The message id that cancels.
  static constexpr int32_t kCancelMessage = 1;

  // Registers the port under `name`; valid() is false when another port
  // holds the name.
  explicit HTTPCancelPort(std::string name);
  ~HTTPCancelPort();
  HTTPCancelPort(const HTTPCancelPort&) = delete;
  HTTPCancelPort& operator=(const HTTPCancelPort&) = delete;

  bool valid() const { return registered_; }
  bool cancelled() const { return cancelled_.load(); }

  // Delivers message `id` to the port named `name`: kCancelMessage marks it
  // cancelled, other ids do nothing. False when no port has that name.
  static bool SendMessage(const std::string& name, int32_t id);

 private:
  const std::string name_;
  bool registered_ = false;
  std::atomic<bool> cancelled_{false};
};

}  // namespace KIVOUtils
