/*
 * Checks messages that arrive from the host and returns "" when one passes, or a short reason when
 * it fails. Record checks the raw struct: its version, that none of its texts is null, and who
 * sent it. Payload picks a rule by target and then by message name. Most rules check the XML shape
 * with Children and the values with Value. Each of these helpers parses the payload again, so each
 * check stands alone and shares no parser state.
 */
#include "peers/core-library/MessageCheck.h"

#include <map>
#include <vector>

#include "foundation/utils/XMLParser.h"

namespace {

// The document's root element has exactly these children, in this order.
bool Children(const std::string& payload, const char* root, const std::vector<std::string>& names) {
  KIVOUtils::XMLParser document;
  int count = 0;
  // A child count that differs from names fails here; for example, three children against {"mode",
  // "noCFU"} returns false before any name is compared.
  if (!document.initWithXMLString(payload) ||
      document.getNodeListForXQuery(std::string("/") + root + "/*", &count) == nullptr ||
      count != static_cast<int>(names.size()))
    return false;
  // The query runs again only to get the list handle, because the first call was used just for its
  // count.
  void* list = document.getNodeListForXQuery(std::string("/") + root + "/*", &count);
  for (int i = 0; i < count; ++i) {
    const std::map<std::string, std::string> node =
        document.getMapOfNode(document.getNodeAtIndexFromNodeList(list, i));
    // Each child's map must hold a single entry keyed by the name at the same index, so the order
    // of children matters as well as their names.
    if (node.size() != 1 || node.begin()->first != names[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// Gives "" when the payload does not parse, the query matches nothing, or the value is empty, so
// callers cannot tell a missing element from an empty one.
std::string Value(const std::string& payload, const std::string& query) {
  KIVOUtils::XMLParser document;
  std::string value;
  return document.initWithXMLString(payload) && document.stringValueForXQuery(query, value) ? value
                                                                                            : "";
}

bool Wrapped(const std::string& payload, const std::string& open, const std::string& close) {
  // The size test comes first so that payload.size() - close.size() cannot wrap around; an empty
  // "<oqvVersion></oqvVersion>" still passes.
  return payload.size() >= open.size() + close.size() &&
         payload.compare(0, open.size(), open) == 0 &&
         payload.compare(payload.size() - close.size(), close.size(), close) == 0;
}

// The install's command line: mode, noCFU and, for a product with a launch
// configuration, the path of a readable one.
bool InstallCommandLine(const std::string& payload) {
  // When inputXmlPath is absent or empty, config is "", and the form with two children is
  // required.
  const std::string config = Value(payload, "/CommandLineArguments/inputXmlPath");
  KIVOUtils::XMLParser product;
  // With a non-empty path, the payload needs all three children and a file at that path that
  // parses and has /product_info/SAPCode; an element <inputXmlPath/> with no text fails, because
  // it is taken as absent but still makes a third child.
  const bool configOk =
      config.empty()
          ? Children(payload, "CommandLineArguments", {"mode", "noCFU"})
          : Children(payload, "CommandLineArguments", {"inputXmlPath", "mode", "noCFU"}) &&
                product.initWithXMLPath(config) &&
                product.nodeExistsXQuery("/product_info/SAPCode");
  return configOk && Value(payload, "/CommandLineArguments/mode") == "dizProductInstall" &&
         Value(payload, "/CommandLineArguments/noCFU") == "true";
}

// A "UserAction" document of one of its four kinds, with exactly its fields.
bool UserAction(const std::string& payload) {
  const char* arguments = "propertyChange/data/applet/CommandLineArguments";
  const std::string at = std::string("/") + arguments + "/";
  // Every kind must have event "click", so this check is made before the kind is chosen.
  if (Value(payload, at + "event") != "click") return false;
  const std::string property = Value(payload, "/propertyChange/propertyID");
  const std::string button = Value(payload, at + "buttonClicked");
  // With no propertyID, the action carries nothing but its event; a propertyID element that is
  // present but empty also fails here, because it adds a second child.
  if (property.empty())
    return Children(payload, "propertyChange", {"data"}) && Children(payload, arguments, {"event"});
  if (!Children(payload, "propertyChange", {"data", "propertyID"})) return false;
  // Each property kind fixes its own componentID and its own list of fields, in order.
  if (property == "userActionAppsPopup")
    return Children(payload, arguments, {"event", "componentID", "context", "buttonClicked"}) &&
           Value(payload, at + "componentID") == "4015" &&
           (button == "primary" || button == "secondary");
  if (property == "productsAppErrorGlobalUserAction")
    return Children(payload, arguments,
                    {"event", "componentID", "buttonClicked", "isRecoverable", "componentMode"}) &&
           Value(payload, at + "componentID") == "4006" && button == "primary" &&
           Value(payload, at + "isRecoverable") == "true" &&
           !Value(payload, at + "componentMode").empty();
  if (property == "userActionProperty")
    return Children(payload, arguments, {"event", "componentID", "context", "componentMode"}) &&
           Value(payload, at + "componentID") == "4004" &&
           !Value(payload, at + "context").empty() && !Value(payload, at + "componentMode").empty();
  // Any other propertyID is refused.
  return false;
}

}  // namespace

std::string MessageCheck::Record(const VaskSDK::MessageStruct* record) {
  // Each check returns at its first failure, so the reason names only the earliest problem.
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
  // All ten texts are checked before any is read, since the sender checks below dereference three
  // of them.
  for (const char* text : texts)
    if (text == nullptr) return "null text";
  // The sender must be applet QVIM version 1.0 with a non-empty instance ID.
  if (std::string(record->senderAppletID) != "QVIM" ||
      std::string(record->senderAppletVersion) != "1.0" || *record->senderInstanceID == '\0')
    return "sender is not the host";
  return "";
}

std::string MessageCheck::Payload(const std::string& target, const std::string& name,
                                  const std::string& payload, bool isAsync) {
  // For each rule below, sync or isAsync says which delivery mode the message must arrive in.
  const bool sync = !isAsync;
  if (target == "Core") {
    if (name == "LoadApplet" || name == "UnloadApplet")
      return sync && !Value(payload, "/applet/@appletID").empty() &&
                     Value(payload, "/applet/@appletVersion") == "1.0"
                 ? ""
                 : "applet XML";
    // Takes either the panel's form (appletID AppsPanel_BL and a helperBridgeName) or the install
    // form that InstallCommandLine checks.
    if (name == "ProcessCommandLine")
      return sync && ((Value(payload, "/CommandLineArguments/appletID") == "AppsPanel_BL" &&
                       !Value(payload, "/CommandLineArguments/helperBridgeName").empty()) ||
                      InstallCommandLine(payload))
                 ? ""
                 : "command line XML";
    if (name == "GetCurrentApplicationVersion" || name == "SetPersonGuid")
      return sync && payload.empty() ? "" : "payload not empty";
    if (name == "SetOQVVersion")
      return sync && Wrapped(payload, "<oqvVersion>", "</oqvVersion>") ? "" : "version payload";
    return "unknown core message";
  }
  if (target == "TMB_Native") {
    // None of the three provisioning rules looks at isAsync.
    if (name == "pwa_openSession")
      return Children(payload, "pwaArgs", {"appName"}) &&
                     Value(payload, "/pwaArgs/appName") == "KIVOLibSessionForSetLicenseAgreement"
                 ? ""
                 : "open session arguments";
    // The fields must come in this exact order; session and locale only have to be present, while
    // type, phase and version are fixed.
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
  if (target == "AppsPanel_BL") {
    // Only the delivery mode is checked; the payload is not read.
    if (name == "UserContextData") return sync ? "" : "context data not synchronous";
    // The proxy update is accepted only when it asks that credentials not be saved.
    if (name == "proxyCredentialsUpdated")
      return isAsync &&
                     Children(payload, "proxy-preferences",
                              {"proxy-user", "proxy-password", "fSaveProxyCredentials"}) &&
                     Value(payload, "/proxy-preferences/fSaveProxyCredentials") == "false"
                 ? ""
                 : "proxy preferences";
    if (name == "$ProcessCommandLine")
      return sync && InstallCommandLine(payload) ? "" : "install command line";
    if (name == "UserAction") return isAsync && UserAction(payload) ? "" : "user action";
    if (name == "ShowFileOpenDialog_Response")
      return sync && !payload.empty() ? "" : "selected path";
    return "unknown panel message";
  }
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
  // This target takes a single message: asynchronous, with an empty payload.
  if (target == "ODCS")
    return isAsync && name == "oqvx.localapps.panel.refresh.deployment" && payload.empty()
               ? ""
               : "unknown command centre message";
  return "unknown target";
}
