#pragma once

#include <cstdint>
#include <string>

#include "installer/AsyncProductInstallNeighbours.h"

class ApplicationContext;

// The further-product install manager's neighbours in the product: the
// application context, its workflow manager and view mediator, and the core
// library host's message manager with its Apps panel, which take the
// progress and the failed product.
class ProductAsyncInstallNeighbours : public AsyncProductInstallNeighbours {
 public:
  // `context` owns the manager and so outlives this object.
  explicit ProductAsyncInstallNeighbours(ApplicationContext& context);

  int64_t productSize() override;
  bool isHubApp() override;
  int32_t installSourceMode() override;
  std::string otherProcessValue() override;
  void clearSiblingProduct() override;
  void setProgressBase(float base) override;
  void reportProgress(float progress) override;
  void setRealProgressStarted() override;
  void setFailedProduct(const std::string& product) override;
  void showProductInstallError(uint32_t errorCode, bool resumable) override;
  void moveToLaunch() override;
  void updateProductProgress(int progress) override;

 private:
  ApplicationContext& context_;
};
