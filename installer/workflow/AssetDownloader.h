#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/utils/AbstractLogger.h"
#include "packages/IPdmIntercept.h"
#include "packages/PDMTypes.h"

// The workflow's client of the package download manager: fetches the
// applications description from the package service, and the install
// library's package from its manifest, and turns a failed fetch into the
// workflow's error code. One is made for each fetch, on the workflow thread,
// which it blocks until the package workflow ends.
class AssetDownloader : public oravo::PackageDownloadManager::IPdmIntercept {
 public:
  // What a fetch needs of the run.
  struct Facts {
    std::string packageServiceUrl;  // the launch configuration's
    std::string osVersion;          // the running system's version text
    std::string selfUpdateVersion;  // empty: none is known
    std::string tempExtractionPath;
    std::string proxyUser, proxyPassword;    // empty: none
    kivo::AbstractLogger* logger = nullptr;  // the application's
  };
  // The workflow's failure report (code, retry) and its detail text.
  struct Report {
    std::function<void(uint32_t code, bool retry)> failed;
    std::function<void(const std::string& text)> errorText;
  };

  // The longest wait for "applications.xml": the engine reports a server
  // that stops answering far sooner.
  static constexpr std::chrono::seconds kApplicationsXmlBound{600};

  AssetDownloader(Facts facts, Report report,
                  std::chrono::milliseconds applicationsXmlBound = kApplicationsXmlBound);

  // The workflow error code of a package manager's error type; 0 for none.
  static uint32_t WorkflowErrorFor(int32_t pdmErrorType);

  // The package service's query for the applications description.
  std::string getPackageServiceURL() const;
  // Downloads "applications.xml" into the temporary extraction folder;
  // `path` receives its path. False once the failure was reported.
  bool downloadApplicationsXml(std::string& path);
  // Downloads the package the manifest describes and unpacks it into
  // `destinationFolder`. False once the failure was reported; nothing of
  // the package is then left in the folder.
  bool downloadKPMPackage(const std::string& manifestURL, const std::string& destinationFolder);

  // Progress notifications print "Progress of PDM is <percentage>".
  int execute(const oravo::PackageDownloadManager::PDMInterceptType& type, const void* data,
              unsigned size) override;

 private:
  void reportFailure(int32_t errorType, bool retryable);

  const Facts facts_;
  const Report report_;
  const std::chrono::milliseconds applicationsXmlBound_;
};
