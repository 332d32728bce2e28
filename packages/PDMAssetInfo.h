#pragma once

#include <cstdint>
#include <string>

#include "packages/IPdmIntercept.h"
#include "packages/PDMTypes.h"

namespace oravo::PackageDownloadManager {

// One package request, as a client fills it.
struct PDMAssetInfo {
  int32_t operationType = PDM_OPERATION_SINGLE_FILE;  // PDMOperationType
  // Joined (no separator added) in front of an asset element's relative
  // asset path and relative validation-data URL.
  std::string cdnPath;
  // Type 0: the manifest's URL; type 1: the file's URL; types 2 and 3: may
  // be empty. The text before its last "/" is the manager's base URL.
  std::string initiatorURL;
  std::string initiatorData;  // types 2 and 3: the manifest's XML text
  // The local folder: type 1 downloads into it (made when missing); types 2
  // and 3 require it and download into it; types 0, 2 and 3 unpack the asset
  // into it.
  std::string operationURL;
  // The local name of the single file or of the asset; empty: the last path
  // component of its URL.
  std::string targetFileName;
  std::string extractionFolder;        // type 3: where the overlapped extractor unpacks
  bool reservedFlag = true;            // carried with the request; nothing reads it
  bool validateSignature = true;       // type 1: check the file's code signature
  bool sendUserAgent = false;          // the validation-data download sends "User-Agent"
  IPdmIntercept* intercept = nullptr;  // not owned; null: the client only polls
};

}  // namespace oravo::PackageDownloadManager
