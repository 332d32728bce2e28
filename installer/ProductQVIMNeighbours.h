#pragma once

#include <string>

#include "messaging/QVIMMessageManagerNeighbours.h"

class ApplicationContext;

// The core library host's neighbours in the installer: the application
// context's launch configuration, sign-in client and workflow manager.
// Owned by the host, which the context owns and outlives it.
class ProductQVIMNeighbours : public QVIMMessageManagerNeighbours {
 public:
  explicit ProductQVIMNeighbours(ApplicationContext& context);

  Facts facts() override;
  std::string profileJson() override;
  std::string deviceId() override;
  std::string contextGuid(std::string& generated) override;
  void updateProductProgress(const ProductProgressRecord& record) override;
  // The context's ProductsFeaturesData.
  void fetchProductsData() override;
  bool isProductAvailable() override;
  std::string productsText() override;
  std::string featuresText() override;
  std::map<std::string, std::map<std::string, std::string>> actions() override;
  std::string writeLaunchConfig() override;
  void preLaunchDesktopService() override;
  // The context's AsyncProductInstallManager.
  void onAutoInstallAppsStatus(const std::string& data) override;
  void onProductDeploymentEvent(const std::string& data) override;
  bool isContributor(const std::string& productCode) override;

 private:
  ApplicationContext& context_;
};
