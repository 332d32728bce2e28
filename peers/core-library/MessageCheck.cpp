#include "peers/core-library/MessageCheck.h"

#include <map>
#include <vector>

#include "foundation/utils/XMLParser.h"

namespace {

// The document's root element has exactly these children, in this order.
bool Children(const std::string& payload, const char* root, const std::vector<std::string>& names) {
  KIVOUtils::XMLParser document;
  int count = 0;
  if (!document.initWithXMLString(payload) ||
      document.getNodeListForXQuery(std::string("/") + root + "/*", &count) == nullptr ||
      count != static_cast<int>(names.size()))
    return false;
  void* list = document.getNodeListForXQuery(std::string("/") + root + "/*", &count);
  for (int i = 0; i < count; ++i) {
    const std::map<std::string, std::string> node =
        document.getMapOfNode(document.getNodeAtIndexFromNodeList(list, i));
    if (node.size() != 1 || node.begin()->first != names[static_cast<size_t>(i)]) return false;
  }
  return true;
}

std::string Value(const std::string& payload, const std::string& query) {
  KIVOUtils::XMLParser document;
  std::string value;
  return document.initWithXMLString(payload) && document.stringValueForXQuery(query, value) ? value
                                                                                            : "";
}

bool Wrapped(const std::string& payload, const std::string& open, const std::string& close) {
  return payload.size() >= open.size() + close.size() &&
         payload.compare(0, open.size(), open) == 0 &&
         payload.compare(payload.size() - close.size(), close.size(), close) == 0;
}

}  // namespace

std::string MessageCheck::Record(const VaskSDK::MessageStruct* record) {
  if (record == nullptr) return "null record";
  if (record->structVersion != 2) return "record version " + std::to_string(record->structVersion);
  const char* const texts[] = {record->targetType,
                               record->targetAppletID,
                               record->targetAppletVersion,
                               record->targetInstanceID,
                               record->senderAppletID,
                               record->senderAppletVersion,
                               record->senderInstanceID,
                               record->messageName,
                               record->payload,
                               record->text10};
  for (const char* text : texts)
    if (text == nullptr) return "null text";
  if (std::string(record->senderAppletID) != "QVIM" ||
      std::string(record->senderAppletVersion) != "1.0" || *record->senderInstanceID == '\0')
    return "sender is not the host";
  return "";
}

std::string MessageCheck::Payload(const std::string& target, const std::string& name,
                                  const std::string& payload, bool isAsync) {
  const bool sync = !isAsync;
  if (target == "Core") {
    if (name == "LoadApplet" || name == "UnloadApplet")
      return sync && !Value(payload, "/applet/@appletID").empty() &&
                     Value(payload, "/applet/@appletVersion") == "1.0"
                 ? ""
                 : "applet XML";
    if (name == "ProcessCommandLine")
      return sync && Value(payload, "/CommandLineArguments/appletID") == "AppsPanel_BL" &&
                     !Value(payload, "/CommandLineArguments/helperBridgeName").empty()
                 ? ""
                 : "command line XML";
    if (name == "GetCurrentApplicationVersion" || name == "SetPersonGuid")
      return sync && payload.empty() ? "" : "payload not empty";
    if (name == "SetOQVVersion")
      return sync && Wrapped(payload, "<oqvVersion>", "</oqvVersion>") ? "" : "version payload";
    return "unknown core message";
  }
  if (target == "TMB_Native") {
    if (name == "pwa_openSession")
      return Children(payload, "pwaArgs", {"appName"}) &&
                     Value(payload, "/pwaArgs/appName") == "KIVOLibSessionForSetLicenseAgreement"
                 ? ""
                 : "open session arguments";
    if (name == "pwa_setLicenseAgreementInformation")
      return Children(payload, "pwaArgs",
                      {"session", "licenseAgreementType", "licenseAgreementPhase", "version",
                       "dguid", "locale"}) &&
                     Value(payload, "/pwaArgs/licenseAgreementType") == "1" &&
                     Value(payload, "/pwaArgs/licenseAgreementPhase") == "0" &&
                     Value(payload, "/pwaArgs/version") == "1000" &&
                     !Value(payload, "/pwaArgs/dguid").empty()
                 ? ""
                 : "licence arguments";
    if (name == "pwa_closeSession")
      return Children(payload, "pwaArgs", {"session", "commit"}) &&
                     Value(payload, "/pwaArgs/commit") == "1"
                 ? ""
                 : "close session arguments";
    return "unknown provisioning message";
  }
  if (target == "AppsPanel_BL")
    return sync && name == "UserContextData" ? "" : "unknown panel message";
  if (target == "Analytics_CoreExt") {
    if (name == "oqvx.analytics.ets.addGlobalParams")
      return isAsync && Children(payload, "analyticsParams",
                                 {"webContext", "source", "OQVX_REZ_Version", "dizSapCode"})
                 ? ""
                 : "ets parameters";
    if (name == "oqvx.analytics.ingest.addGlobalParams")
      return isAsync &&
                     Children(payload, "analyticsParams",
                              {"context.guid", "context.init", "context.params", "qvi.webContext",
                               "qvi.source", "qvi.OQVX_REZ_Version", "qvi.dizSapCode"}) &&
                     !Value(payload, "/analyticsParams/context.guid").empty()
                 ? ""
                 : "ingest parameters";
    return "unknown analytics message";
  }
  if (target == "ODCS")
    return isAsync && name == "oqvx.localapps.panel.refresh.deployment" && payload.empty()
               ? ""
               : "unknown command centre message";
  return "unknown target";
}
