/*
 * Drives a three-call exchange with the provisioning applet through sendSyncMessageToApplet: each
 * request's arguments are a pwaArgs element built by Arguments, and each answer is parsed as XML
 * and queried. The session key read from the open answer is passed into the set and close calls.
 * The close call is made whatever the set call answered, so a refused or unreadable set still
 * leads to a close.
 */
#include "messaging/LicenseAgreementRecord.h"

#include <utility>
#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"
#include "messaging/AppletMessageManager.h"

namespace {

constexpr char kApplet[] = "TMB_Native";
constexpr char kVersion[] = "1.0";

std::string Arguments(const std::vector<std::pair<std::string, std::string>>& children) {
  std::string xml;
  return KIVOUtils::XMLParser::ElementWithChildren("pwaArgs", children, xml) ? xml : "";
}

}  // namespace

bool LicenseAgreementRecord::Record(VaskSDK::AppletMessageManager& sender,
                                    const std::string& userId, const std::string& locale,
                                    const char* component) {
  if (userId.empty()) return false;
  // Routes every message through LogComponent with the caller's component and one string argument;
  // fixed texts go through "%s" so they are never read as formats.
  auto log = [component](int level, const char* format, const std::string& value) {
    LogComponent(level, component, "", format, value.c_str());
  };
  log(kivo::INFO, "%s", "Opening KIVOLib session");
  const std::string opened = sender.sendSyncMessageToApplet(
      kApplet, kVersion, "pwa_openSession",
      Arguments({{"appName", "KIVOLibSessionForSetLicenseAgreement"}}));
  KIVOUtils::XMLParser openAnswer;
  if (!openAnswer.initWithXMLString(opened)) {
    log(kivo::ERROR, "%s", "Unable to open PWASession!");
    return false;
  }
  std::string session;
  // A missing or empty session key returns false before the set and close calls, since both of
  // them need the key.
  if (!openAnswer.stringValueForXQuery("//result/session", session) || session.empty()) {
    log(kivo::ERROR, "Unable to read the PWASession key from %s", opened);
    return false;
  }
  log(kivo::DEBUG, "Opened PWASession with session key - %s", session);
  log(kivo::INFO, "%s", "Performing setLicenseAgreement...");
  const std::string set =
      sender.sendSyncMessageToApplet(kApplet, kVersion, "pwa_setLicenseAgreementInformation",
                                     Arguments({{"session", session},
                                                {"licenseAgreementType", "1"},
                                                {"licenseAgreementPhase", "0"},
                                                {"version", "1000"},
                                                {"dguid", userId},
                                                {"locale", locale}}));
  KIVOUtils::XMLParser setAnswer;
  bool accepted = false;
  if (!setAnswer.initWithXMLString(set)) {
    log(kivo::ERROR, "%s", "Recived empty response while performing 'setLicenseAgreement'");
  } else {
    // Only the presence of a success node anywhere in the answer decides the outcome; its content
    // is not read.
    accepted = setAnswer.nodeExistsXQuery("//success");
    log(accepted ? kivo::INFO : kivo::WARN, "setLicenseAgreement returned => %s", set);
  }
  // An opened session is always closed, also when setting failed.
  const std::string closed = sender.sendSyncMessageToApplet(
      kApplet, kVersion, "pwa_closeSession", Arguments({{"session", session}, {"commit", "1"}}));
  KIVOUtils::XMLParser closeAnswer;
  if (!closeAnswer.initWithXMLString(closed))
    log(kivo::ERROR, "Cannot close PWASession: %s", session);
  else if (closeAnswer.nodeExistsXQuery("//result"))
    log(kivo::INFO, "Done closing PWASession : %s", session);
  else
    log(kivo::ERROR, "closePWASession did not return result tag. Return value is %s", closed);
  // The close answer is only logged: a failed close does not change the result taken from the set
  // call.
  return accepted;
}
