#include "installer/AsyncProductInstallManager.h"

AsyncProductInstallManager::AsyncProductInstallManager() = default;

AsyncProductInstallManager::~AsyncProductInstallManager() = default;

void AsyncProductInstallManager::setProductsFolder(const std::string& folder) {
  productsFolder_ = folder;
}

const std::string& AsyncProductInstallManager::getProductsFolder() const { return productsFolder_; }
