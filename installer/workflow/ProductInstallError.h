#pragma once

#include <string>

// How the page shows an error the Apps panel reported while installing the
// product: an error alert of a type, or an install-location alert.
struct ProductInstallError {
  enum class Kind { kAlert, kPathAlert, kProxyCredentials };
  enum class Parameter { kNone, kProductName, kDriveName, kConflictingProcess };

  Kind kind = Kind::kAlert;
  std::string type;   // the alert's error type, or the path alert's message id
  std::string title;  // "" for the page's default title
  // 0 no button, 2 retry (when the report can be retried), 3 continue.
  int button = 0;
  Parameter parameter = Parameter::kNone;
  bool withLink = false;  // the report's more-info link is shown
  bool appendParamsAtEnd = false;

  // The alert for the Apps panel's error `code`.
  static ProductInstallError ForCode(int code);
  // The value of "//<name>" in the report's error parameter XML; "" when it
  // is missing or does not parse.
  static std::string ParameterValue(const char* errorParamXml, const char* name);
};
