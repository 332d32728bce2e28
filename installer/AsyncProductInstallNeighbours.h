#pragma once

#include <cstdint>
#include <string>

// What the further-product install manager needs of the run and of the
// parts it reports to: the launch configuration and context flags, the
// applet message layer's progress relay, the Apps panel's shared flags, the
// workflow and the view. The product's implementation is
// ProductAsyncInstallNeighbours; tests hand the manager a fake.
class AsyncProductInstallNeighbours {
 public:
  virtual ~AsyncProductInstallNeighbours() = default;

  // The launch configuration's product size in bytes.
  virtual int64_t productSize() = 0;
  virtual bool isHubApp() = 0;
  // The context's install source mode (0 download, 1 ESD, 5 OEM-ESD).
  virtual int32_t installSourceMode() = 0;
  // The desktop app's version text the two processes share.
  virtual std::string otherProcessValue() = 0;
  virtual void clearSiblingProduct() = 0;

  // Where the main product's own progress starts on the product bar.
  virtual void setProgressBase(float base) = 0;
  // A plain progress report of the product install, in percent.
  virtual void reportProgress(float progress) = 0;
  // Ends the Apps panel's preparatory progress crawl.
  virtual void setRealProgressStarted() = 0;
  // The product ("<code>_<version>") a later retry or cancel names.
  virtual void setFailedProduct(const std::string& product) = 0;
  // Shows the product-install error with only these fields set.
  virtual void showProductInstallError(uint32_t errorCode, bool resumable) = 0;
  // Moves the workflow to the launch of the product and the desktop app,
  // with no UI action pending, while it waits for the product's install.
  virtual void moveToLaunch() = 0;
  virtual void updateProductProgress(int progress) = 0;
};
