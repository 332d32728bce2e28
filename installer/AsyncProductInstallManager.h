#pragma once

#include <string>

// Looks after the products that come with a run besides its own: those the
// Apps panel installs on its own, and those of a local package copy's
// "products" folder. Owned by the application context, which creates it at
// construction and deletes it at destruction.
class AsyncProductInstallManager {
 public:
  AsyncProductInstallManager();
  ~AsyncProductInstallManager();
  AsyncProductInstallManager(const AsyncProductInstallManager&) = delete;
  AsyncProductInstallManager& operator=(const AsyncProductInstallManager&) = delete;

  // The local package copy's folder that holds "products.xml"; empty unless
  // pre-initialisation found one. Set once at start-up, before other threads.
  void setProductsFolder(const std::string& folder);
  const std::string& getProductsFolder() const;

 private:
  std::string productsFolder_;
};
