/*
 * Turns an Apps panel error code into the alert the page shows, using a table built once on first
 * use. Unknown codes fall back to a generic initialize-failed alert with a retry button and the
 * product name as parameter. Path alerts and the proxy-credentials case are marked by kind, and
 * showProductInstallError acts on that kind. ParameterValue pulls a named value out of the
 * report's error parameter XML.
 */
#include "installer/workflow/ProductInstallError.h"

#include <map>

#include "foundation/utils/XMLParser.h"

namespace {

using Kind = ProductInstallError::Kind;
using Parameter = ProductInstallError::Parameter;

// Button values as stored in ProductInstallError::button.
constexpr int kNone = 0;
constexpr int kRetry = 2;
constexpr int kContinue = 3;

ProductInstallError Alert(const char* type, const char* title, int button,
                          Parameter parameter = Parameter::kNone, bool withLink = false) {
  ProductInstallError error;
  error.type = type;
  error.title = title;
  error.button = button;
  error.parameter = parameter;
  error.withLink = withLink;
  return error;
}

// For path alerts the message id is stored in type, and no button is set.
ProductInstallError PathAlert(const char* title, const char* message, Parameter parameter) {
  ProductInstallError error = Alert(message, title, kNone, parameter);
  error.kind = Kind::kPathAlert;
  return error;
}

const std::map<int, ProductInstallError>& Table() {
  // Built once under the language's guarantee for local statics and never freed, so the returned
  // reference stays valid for the whole program.
  static const auto* table = [] {
    auto* errors = new std::map<int, ProductInstallError>();
    // Assigning by code means a later add for the same code replaces the earlier one.
    auto add = [errors](std::initializer_list<int> codes, const ProductInstallError& error) {
      for (int code : codes) (*errors)[code] = error;
    };
    const char* failedTitle = "InstallationFailedTitle";
    const char* httpTitle = "ProductInstallationTitlegenericHTTPError";
    add({104, 107, 115, 116, 117, 126, 128, 139, 143, 209},
        Alert("ProductInstallationInvalidFile", "", kNone));
    add({108}, Alert("ProductInstallationmsiRunningErr", "", kNone));
    add({113, 122, 123, 125}, Alert("ProductInstallationgenericHTTPError", httpTitle, kRetry));
    add({114, 127}, Alert("ProductInstallationgenericExtractionErr", "", kRetry));
    add({118}, Alert("ProductInstallationnetworkUnavailable", httpTitle, kRetry));
    add({119}, Alert("ProductInstallationnetworkUnavailableRetry", httpTitle, kRetry));
    add({120, 203}, Alert("ProductInstallationdiskSpaceErr", "ProductInstallationTitlediskSpaceErr",
                          kRetry, Parameter::kDriveName));
    add({121}, Alert("ProductInstallationwriteErrorNew", "", kNone));
    ProductInstallError conflict =
        Alert("ProductInstallationconflictingProcessErr", "ProductInstallationTitleConflict",
              kContinue, Parameter::kConflictingProcess);
    // Set only for the conflicting-process alert (131).
    conflict.appendParamsAtEnd = true;
    add({131}, conflict);
    add({138}, Alert("ProductInstallationNoMemoryError", "", kNone));
    add({145},
        Alert("ProductInstallationFileAlreadyExist", failedTitle, kNone, Parameter::kNone, true));
    add({146},
        Alert("ProductInstallationFileMoveError", failedTitle, kNone, Parameter::kNone, true));
    add({147},
        Alert("ProductInstallationFileCopyError", failedTitle, kNone, Parameter::kNone, true));
    add({149},
        Alert("ProductInstallationFolderDelError", failedTitle, kNone, Parameter::kNone, true));
    add({150},
        Alert("ProductInstallationFileDelError", failedTitle, kNone, Parameter::kNone, true));
    add({151, 156},
        Alert("ProductInstallationSymlinkCreateError", "", kRetry, Parameter::kProductName));
    add({160},
        Alert("ProductInstallationRegistryError", "ProductInstallationTitleRegistryError", kRetry));
    add({192}, Alert("ProductInstallationHigherVersionAlreadyInstalled", failedTitle, kNone,
                     Parameter::kNone, true));
    add({202}, Alert("ProductInstallationpathUnavailableFatal", "", kNone));
    add({204}, Alert("ProductInstallationmaxPathErr", "", kNone));
    add({206}, Alert("ProductInstallationsystemReqErr", "", kNone, Parameter::kProductName));
    add({207}, Alert("ProductInstallationbetaVersionErr", "", kNone, Parameter::kProductName));
    add({208}, Alert("ProductInstallationSyncFailureError", "", kNone, Parameter::kProductName));
    add({301}, Alert("ProductInstallationDLLPatchRequiredErr", "", kNone, Parameter::kProductName));
    // The launch product is not in the products data: nothing to retry.
    add({302}, Alert("ProductInstallationProductUnavailable",
                     "ProductInstallationTitleProductUnavailable", kNone, Parameter::kProductName));
    add({133}, PathAlert("ProductInstallationTitlediskSpaceErr", "ProductInstallationdiskSpaceErr3",
                         Parameter::kNone));
    add({140}, PathAlert("ProductInstallationTitleRegistryError",
                         "ProductInstallationaccessPermissionErrNew", Parameter::kProductName));
    add({179, 181}, PathAlert("ProductInstallationTitleInvalidPath",
                              "ProductInstallationNotFullPathError", Parameter::kNone));
    // Only the kind is set. The other fields stay at their defaults, because this case does not
    // show an alert from the table.
    ProductInstallError proxy;
    proxy.kind = Kind::kProxyCredentials;
    add({124}, proxy);
    return errors;
  }();
  return *table;
}

}  // namespace

// For example, 118 yields the network-unavailable alert with the HTTP title and retry, while a
// code missing from the table, such as 999, yields the fallback below.
ProductInstallError ProductInstallError::ForCode(int code) {
  const auto entry = Table().find(code);
  if (entry != Table().end()) return entry->second;
  return Alert("ProductInstallationInitializeFailed", "", kRetry, Parameter::kProductName);
}

std::string ProductInstallError::ParameterValue(const char* errorParamXml, const char* name) {
  KIVOUtils::XMLParser document;
  std::string value;
  // A null pointer, XML that does not parse or a missing node all give "". A name such as
  // "driveName" becomes the query "//driveName", which matches that element at any depth.
  if (errorParamXml == nullptr || !document.initWithXMLString(errorParamXml) ||
      !document.stringValueForXQuery(std::string("//") + name, value))
    return "";
  return value;
}
