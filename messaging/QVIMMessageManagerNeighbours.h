#pragma once

#include <map>
#include <string>

#include "messaging/ProductProgressRecord.h"

// What the core library's host needs of the layers above it: the run's
// facts, the sign-in profile, the workflow's product progress and the
// products data. The installer implements it; tests hand in fakes.
class QVIMMessageManagerNeighbours {
 public:
  struct Facts {
    bool prelaunch = false;  // the context's sibling-product (prelaunch) flag
    bool hubApp = false;     // the launch product is a hub app
    std::string installHelperPipeName;
    std::string userId;
    std::string locale;
    std::string sapCode;
    std::string productVersion;
    std::string contextParams;       // "contextParams"
    std::string contextParamsLower;  // "context_params"
    std::string proxyUser;
    std::string proxyPassword;
  };

  virtual ~QVIMMessageManagerNeighbours() = default;

  virtual Facts facts() = 0;
  // The sign-in client's profile JSON ("" when nobody signed in) and device id.
  virtual std::string profileJson() = 0;
  virtual std::string deviceId() = 0;
  // The launch configuration's context GUID, made and kept when missing;
  // `generated` "true" when this run made it.
  virtual std::string contextGuid(std::string& generated) = 0;
  // WorkflowManager::updateProductProgressCallbackProc.
  virtual void updateProductProgress(const ProductProgressRecord& record) = 0;
  // The products and features documents (ProductsFeaturesData): fetched
  // for the start sequence, read by the applets' questions on any thread.
  virtual void fetchProductsData() = 0;
  virtual bool isProductAvailable() = 0;
  virtual std::string productsText() = 0;
  virtual std::string featuresText() = 0;
  // The features' actions table: action-list id -> phase -> actions XML.
  virtual std::map<std::string, std::map<std::string, std::string>> actions() = 0;

  // For the Apps panel: the launch configuration written as "productInfo.xml"
  // in the temporary extraction folder, its path ("" when not written); the
  // desktop service's early launch; the further-product manager's handlers.
  virtual std::string writeLaunchConfig() = 0;
  virtual void preLaunchDesktopService() = 0;
  virtual void onAutoInstallAppsStatus(const std::string& data) = 0;
  virtual void onProductDeploymentEvent(const std::string& data) = 0;
  virtual bool isContributor(const std::string& productCode) = 0;
};
