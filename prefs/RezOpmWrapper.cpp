/*
 * Adapts the C opm_ functions to std::string calls for proxy credentials, holding one library
 * reference from createLibRef until freeLibRef or destruction. Values go to UTF-8 before storing
 * and back to native text after reading; each failure is logged before false is returned.
 */
#include "prefs/RezOpmWrapper.h"

#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/StringUtils.h"
#include "prefs/opm.h"

namespace {

// Numeric log levels handed to LogComponent; the tests match captured lines by these numbers.
constexpr char kComponent[] = "LBSOPMWRAPPER";
constexpr int kDebug = 20;
constexpr int kInfo = 30;
constexpr int kWarn = 40;
constexpr int kError = 50;

constexpr char kDomain[] = "KIVO";
constexpr char kProxySubDomain[] = "ProxyCredentials";
constexpr char kUserKey[] = "ProxyUsername";
constexpr char kPasswordKey[] = "ProxyPassword";

// The message is an argument to "%s", so a percent sign in it is printed, not read as a format.
void Log(int level, const char* message) { LogComponent(level, kComponent, "", "%s", message); }

}  // namespace

RezOpmWrapper::~RezOpmWrapper() {
  // Releases only a reference createLibRef obtained; a failure here can only be logged.
  if (initialized_ && ref_ != nullptr && opm_freeLibRef(&ref_) != OPM_SUCCESS) {
    Log(kInfo, "Failed in OPM free lib ref");
  }
}

bool RezOpmWrapper::createLibRef() {
  ref_ = opm_createLibRef(nullptr);
  initialized_ = ref_ != nullptr;
  if (!initialized_) Log(kInfo, "Failed in OPM create lib ref");
  return initialized_;
}

bool RezOpmWrapper::freeLibRef() {
  if (!initialized_ || ref_ == nullptr) return true;
  if (opm_freeLibRef(&ref_) != OPM_SUCCESS) {
    Log(kInfo, "Failed in OPM free lib ref");
    return false;
  }
  return true;
}

bool RezOpmWrapper::OPMSetValueForKey(const std::string& domain, const std::string& subDomain,
                                      const std::string& key, const std::string& value) {
  if (ref_ == nullptr) {
    Log(kWarn, "The OPM lib ref is not initialized in OPMSetValueForKey");
    return false;
  }
  // Empty address parts are refused before any library call.
  if (domain.empty() || subDomain.empty() || key.empty()) {
    Log(kWarn, "Invalid arguments in OPMSetValueForKey");
    return false;
  }
  const std::string utf8 = StringUtils::NativeToUTF8(value);
  if (opm_setValueForKey(ref_, domain.c_str(), subDomain.c_str(), key.c_str(), utf8.c_str()) !=
      OPM_SUCCESS) {
    Log(kError, "Failed in setting value for key in OPMSetValueForKey");
    return false;
  }
  return true;
}

bool RezOpmWrapper::OPMGetValueForKey(const std::string& domain, const std::string& subDomain,
                                      const std::string& key, std::string& value) {
  if (ref_ == nullptr) {
    Log(kWarn, "The OPM lib ref is not initialized in OPMGetValueForKey");
    return false;
  }
  if (domain.empty() || subDomain.empty() || key.empty()) {
    Log(kWarn, "Invalid arguments in OPMGetValueForKey");
    return false;
  }
  int size = 0;
  // The first call passes no buffer to learn the size; a size below 1 is treated as missing, while
  // an empty stored value still reports at least 1 and reads back as empty.
  if (opm_getValueForKey(ref_, domain.c_str(), subDomain.c_str(), key.c_str(), nullptr, &size,
                         true) != OPM_SUCCESS ||
      size < 1) {
    Log(kDebug, "Unable to get the value for key in OPMGetValueForKey");
    return false;
  }
  std::vector<char> buffer(static_cast<size_t>(size));
  char* data = buffer.data();
  if (opm_getValueForKey(ref_, domain.c_str(), subDomain.c_str(), key.c_str(), &data, &size,
                         true) != OPM_SUCCESS) {
    Log(kDebug, "Unable to get value for key in OPMGetValueForKey");
    return false;
  }
  // The text is taken up to its first NUL, then converted back from UTF-8.
  value = StringUtils::UTF8ToNative(std::string(data));
  Log(kDebug, "Successfully retreived value from database");
  return true;
}

bool RezOpmWrapper::getProxyCredentials(std::string& user, std::string& password) {
  if (!initialized_) return false;
  // The user text is filled before the password is read, so a missing password can leave a new
  // user name in place while false is returned.
  if (!OPMGetValueForKey(kDomain, kProxySubDomain, kUserKey, user)) return false;
  return OPMGetValueForKey(kDomain, kProxySubDomain, kPasswordKey, password);
}

bool RezOpmWrapper::setProxyCredentials(const std::string& user, const std::string& password) {
  if (!initialized_) return false;
  // If the password write fails after this, the new user name stays stored.
  if (!OPMSetValueForKey(kDomain, kProxySubDomain, kUserKey, user)) return false;
  return OPMSetValueForKey(kDomain, kProxySubDomain, kPasswordKey, password);
}
