/*
 * Adapts the application context to the interface the QVIM message manager uses. Each override
 * either reads a value from an object the context owns (product info, user profile, products
 * features data) or forwards a call to one (workflow manager, async install manager). The object
 * keeps only a reference to the context and has no state of its own, so every answer reflects the
 * context at the moment of the call. facts() is the one method that gathers several values into a
 * single snapshot.
 */
#include "installer/ProductQVIMNeighbours.h"

#include "foundation/utils/FileUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/AsyncProductInstallManager.h"
#include "installer/workflow/WorkflowManager.h"

ProductQVIMNeighbours::ProductQVIMNeighbours(ApplicationContext& context) : context_(context) {}

// Values are read in this order on each call; nothing is cached between calls.
QVIMMessageManagerNeighbours::Facts ProductQVIMNeighbours::facts() {
  ProductInfo& product = context_.getProductInfo();
  Facts facts;
  facts.prelaunch = context_.isSiblingProduct();
  facts.hubApp = product.IsHubAppSapCode();
  facts.installHelperPipeName = context_.getInstallHelperPipeName();
  facts.userId = context_.getUserProfile().signedInUser().userId;
  facts.locale = context_.getLocale();
  facts.sapCode = product.GetSapCode();
  facts.productVersion = product.GetVersion();
  facts.contextParams = product.GetContextParams();
  facts.contextParamsLower = product.GetContextParamsLower();
  // getProxyCredentials needs a remember out-parameter, but Facts has no field for it, so the flag
  // is read and then dropped.
  bool remember = false;
  context_.getProxyCredentials(facts.proxyUser, facts.proxyPassword, remember);
  return facts;
}

std::string ProductQVIMNeighbours::profileJson() {
  return context_.getUserProfile().signedInUser().profileJson;
}

std::string ProductQVIMNeighbours::deviceId() { return context_.getUserProfile().getDeviceId(); }

// `generated` is passed straight through, so whatever GetContextGuid writes there reaches the
// caller.
std::string ProductQVIMNeighbours::contextGuid(std::string& generated) {
  return context_.getProductInfo().GetContextGuid(generated);
}

void ProductQVIMNeighbours::updateProductProgress(const ProductProgressRecord& record) {
  // The context may have no workflow manager, and then the progress record is dropped without
  // notice. The callback's return value is discarded either way.
  if (WorkflowManager* workflow = context_.getWorkflowManager())
    (void)workflow->updateProductProgressCallbackProc(record);
}

void ProductQVIMNeighbours::fetchProductsData() {
  context_.getProductsFeaturesData()->fetchProductsData();
}

bool ProductQVIMNeighbours::isProductAvailable() {
  return context_.getProductsFeaturesData()->isProductAvailable();
}

std::string ProductQVIMNeighbours::productsText() {
  return context_.getProductsFeaturesData()->productsText();
}

std::string ProductQVIMNeighbours::featuresText() {
  return context_.getProductsFeaturesData()->featuresText();
}

std::map<std::string, std::map<std::string, std::string>> ProductQVIMNeighbours::actions() {
  return context_.getProductsFeaturesData()->featureList().actions();
}

// Returns the path of the written file, or "" when there is no temp extraction path or the write
// fails, so callers only need to test for emptiness. On an empty path nothing is written.
std::string ProductQVIMNeighbours::writeLaunchConfig() {
  std::string path = context_.getTempExtractionPath();
  if (path.empty()) return "";
  KIVOUtils::FileUtils::AppendPath(path, "productInfo.xml");
  // The file name is appended to a copy of the extraction path, so the context's own path is
  // unchanged.
  return context_.getProductInfo().WriteConfigXml(path, true) ? path : "";
}

void ProductQVIMNeighbours::preLaunchDesktopService() {
  // Like updateProductProgress, this does nothing when the context has no workflow manager.
  if (WorkflowManager* workflow = context_.getWorkflowManager())
    (void)workflow->preLaunchZadudovService();
}

void ProductQVIMNeighbours::onAutoInstallAppsStatus(const std::string& data) {
  context_.getAsyncProductInstallManager()->OnAutoInstallAppsStatus(data);
}

void ProductQVIMNeighbours::onProductDeploymentEvent(const std::string& data) {
  context_.getAsyncProductInstallManager()->OnProductDeploymentEvent(data);
}

bool ProductQVIMNeighbours::isContributor(const std::string& productCode) {
  return context_.getAsyncProductInstallManager()->IsContributor(productCode);
}
