#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/AsyncProductInstallNeighbours.h"
#include "platform/codesign/VerifiedFile.h"

// Looks after the products that come with a run besides its own: those the
// Apps panel installs on its own (auto-install products, whose progress it
// folds into the product bar), and those of a local package copy's
// "products" folder, which it installs with the suite's setup tool. Owned
// by the application context, which creates it at construction and deletes
// it at destruction.
//
// Threads: the two message handlers run on the applet layer's message
// thread, one at a time; the products list, the installation and
// IsAsyncInstallSupported run on the workflow thread. No lock is held.
class AsyncProductInstallManager {
 public:
  // Each contributor counts as this many bytes against the product's size.
  static constexpr int64_t kContributorSize = 50LL * 1024 * 1024;
  // The largest share of the product bar the contributors take, and the
  // part of the bar before their share.
  static constexpr float kMaxWeight = 90.0f;
  static constexpr float kBarStart = 10.0f;

  explicit AsyncProductInstallManager(std::unique_ptr<AsyncProductInstallNeighbours> neighbours);
  ~AsyncProductInstallManager();
  AsyncProductInstallManager(const AsyncProductInstallManager&) = delete;
  AsyncProductInstallManager& operator=(const AsyncProductInstallManager&) = delete;

  // The local package copy's folder that holds "products.xml"; empty unless
  // pre-initialisation found one. Set once at start-up, before other threads.
  void setProductsFolder(const std::string& folder);
  const std::string& getProductsFolder() const;

  // The Apps panel's "any.oqvx.app.AutoInstallAppsStatus" data: registers
  // each listed product as a progress contributor and sets the bar's split.
  void OnAutoInstallAppsStatus(const std::string& data);
  // The Apps panel's "any.oqvx.app.ProductDeploymentEvent" data for one
  // contributor; events of other products are dropped.
  void OnProductDeploymentEvent(const std::string& data);
  bool IsContributor(const std::string& productCode) const;

  // Whether the product install through the Apps panel runs after the
  // desktop app's.
  bool IsAsyncInstallSupported();

  // Reads the driver paths of the products folder's "products.xml"; the
  // number found, 0 on any failure.
  int ParseProductsXml();
  // Runs the setup tool for each product ParseProductsXml listed, one after
  // another; without an earlier ParseProductsXml nothing is installed. The
  // tool runs only when it verifies as the maker's. True when every listed
  // product's setup was started, whatever it answered.
  bool InstallAsyncProducts();

  float overallProgress() const { return overallProgress_; }
  float weight() const { return weight_; }

 private:
  void UpdateComponentProgress(const std::string& productCode, int progress);
  void UpdateOverallProgress(float progress);
  // Installs one listed product; false when it was not installed.
  bool InstallProduct(size_t index);
  // Opens the desktop-common folder's setup tool into `file` when it is the
  // maker's; false otherwise, logged when it is there but not the maker's.
  static bool VerifySetupTool(platform::VerifiedFile& file);

  std::unique_ptr<AsyncProductInstallNeighbours> neighbours_;
  std::string productsFolder_;
  std::vector<std::string> driverPaths_;
  std::map<std::string, int> componentProgress_;
  float overallProgress_ = 0.0f;  // never decreases
  float weight_ = 0.0f;
};
