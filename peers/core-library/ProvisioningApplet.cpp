/*
 * Handles provisioning messages as a small session store. pwa_openSession creates a numbered
 * session. pwa_setLicenseAgreementInformation saves the dguid and locale on that session.
 * pwa_closeSession removes it and, on commit, appends an agreement element to the record file. One
 * mutex guards both the session map and the counter, so each call runs to completion on its own.
 */
#include "peers/core-library/ProvisioningApplet.h"

#include <filesystem>

#include "foundation/utils/RootPath.h"
#include "foundation/utils/XMLParser.h"

namespace {

std::string Value(const std::string& payload, const char* query) {
  KIVOUtils::XMLParser document;
  std::string value;
  return document.initWithXMLString(payload) && document.stringValueForXQuery(query, value) ? value
                                                                                            : "";
}

// Appends one agreement to the record file, kept whole: the new document is
// written under a temporary name and renamed over the old one.
bool Append(const std::string& dguid, const std::string& locale) {
  const std::string path = ProvisioningApplet::RecordPath();
  std::error_code ignored;
  // Errors are ignored here; if the folder cannot be made, the write below fails and returns false
  // instead.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  void* agreement = nullptr;
  // A record file that is missing or does not parse is replaced by a new <licenseAgreements/>
  // root, so the agreement is still written.
  if (!document.initWithXMLPath(path) && !document.initWithXMLString("<licenseAgreements/>"))
    return false;
  return document.getRootNode(root) && root != nullptr &&
         document.addChildToNode("agreement", "", root, agreement) &&
         document.addAttributeToNode(agreement, "dguid", dguid) &&
         document.addAttributeToNode(agreement, "locale", locale) &&
         document.addAttributeToNode(agreement, "type", "1") &&
         document.addAttributeToNode(agreement, "phase", "0") &&
         document.writeXMLToFilePathInUTF8(path, false);
}

}  // namespace

std::string ProvisioningApplet::RecordPath() {
  return KIVOUtils::RootPath::Map(
      "/Library/Application Support/Oravo/Oravo Zadudov Common/TMB/LicenseAgreements.xml");
}

std::string ProvisioningApplet::handle(const std::string& name, const std::string& payload) {
  std::lock_guard<std::mutex> hold(lock_);
  if (name == "pwa_openSession") {
    // Keys come from a counter that only goes up, "session-1", "session-2" and so on, so a closed
    // key is never handed out again.
    const std::string key = "session-" + std::to_string(nextSession_++);
    sessions_[key] = Session{};
    return "<result><session>" + key + "</session></result>";
  }
  // The session is looked up before the name is tested, so an unknown name with no valid session
  // gets "unknown session" instead of "".
  const auto session = sessions_.find(Value(payload, "/pwaArgs/session"));
  if (session == sessions_.end()) return "<error>unknown session</error>";
  if (name == "pwa_setLicenseAgreementInformation") {
    session->second.dguid = Value(payload, "/pwaArgs/dguid");
    session->second.locale = Value(payload, "/pwaArgs/locale");
    session->second.informationSet = true;
    return "<result><success/></result>";
  }
  if (name == "pwa_closeSession") {
    const Session closed = session->second;
    // The session is erased before the write is tried, so a failed append still ends the session.
    sessions_.erase(session);
    // Nothing is written unless commit is "1" and information was set on the session; otherwise
    // the close succeeds without touching the file.
    if (Value(payload, "/pwaArgs/commit") == "1" && closed.informationSet &&
        !Append(closed.dguid, closed.locale))
      return "<error>record not written</error>";
    return "<result/>";
  }
  return "";
}
