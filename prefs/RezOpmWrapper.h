#pragma once

#include <string>

struct OPMLibStruct;

// Remembers the proxy user name and password in the preferences store of the
// current user (domain "KIVO", subDomain "ProxyCredentials", keys
// "ProxyUsername" and "ProxyPassword"), encrypted. One wrapper serves one use:
// construct, createLibRef, get or set, freeLibRef, destroy. Every operation
// answers false on failure and logs under "LBSOPMWRAPPER" through the
// program-wide log function (LogComponent).
class RezOpmWrapper {
 public:
  RezOpmWrapper() = default;
  ~RezOpmWrapper();
  RezOpmWrapper(const RezOpmWrapper&) = delete;
  RezOpmWrapper& operator=(const RezOpmWrapper&) = delete;

  // Opens the user's store; true when a reference was obtained.
  bool createLibRef();
  // True when there is no reference or it was released; false keeps it.
  bool freeLibRef();

  // Fills `user`, then `password`; each is overwritten only by a value read.
  // False when either is missing or unreadable.
  bool getProxyCredentials(std::string& user, std::string& password);
  bool setProxyCredentials(const std::string& user, const std::string& password);

  // `value` is overwritten only on success.
  bool OPMGetValueForKey(const std::string& domain, const std::string& subDomain,
                         const std::string& key, std::string& value);
  bool OPMSetValueForKey(const std::string& domain, const std::string& subDomain,
                         const std::string& key, const std::string& value);

 private:
  OPMLibStruct* ref_ = nullptr;
  bool initialized_ = false;  // set by createLibRef; never cleared
};
