#pragma once

#include <cstdlib>
#include <string>

namespace testing_support {

// One environment variable set to `value`, or removed when `value` is
// nullptr, while alive; its earlier state (value or absence) comes back
// afterwards. The environment belongs to the whole process: not for use
// while other threads read it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (hadOld_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};

// The process's proxy variables, cleared while alive.
class NoProxyEnvironment {
 public:
  NoProxyEnvironment()
      : a_("http_proxy", nullptr),
        b_("https_proxy", nullptr),
        c_("no_proxy", nullptr),
        d_("HTTP_PROXY", nullptr),
        e_("HTTPS_PROXY", nullptr),
        f_("NO_PROXY", nullptr) {}

 private:
  ScopedEnv a_, b_, c_, d_, e_, f_;
};

}  // namespace testing_support
