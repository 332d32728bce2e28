/*
 * Forwards the further-product install manager's calls to the ApplicationContext. Queries for
 * size, hub-app status, source mode and the value shared by the other process read the context and
 * its product info. Progress and the failed product go to the core library host's message manager
 * and its Apps panel. The error display, the move to launch and per-product progress go to the
 * workflow manager or view mediator, and each of these three is skipped while the context has
 * none.
 */
#include "installer/ProductAsyncInstallNeighbours.h"

#include "installer/ApplicationContext.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/QVIMMessageManager.h"
#include "ui/ViewMediatorBase.h"

ProductAsyncInstallNeighbours::ProductAsyncInstallNeighbours(ApplicationContext& context)
    : context_(context) {}

int64_t ProductAsyncInstallNeighbours::productSize() {
  return context_.getProductInfo().GetProductSize();
}

bool ProductAsyncInstallNeighbours::isHubApp() {
  return context_.getProductInfo().IsHubAppSapCode();
}

int32_t ProductAsyncInstallNeighbours::installSourceMode() {
  return context_.getInstallSourceMode();
}

std::string ProductAsyncInstallNeighbours::otherProcessValue() { return context_.getSharedValue(); }

void ProductAsyncInstallNeighbours::clearSiblingProduct() { context_.clearSiblingProduct(); }

void ProductAsyncInstallNeighbours::setProgressBase(float base) {
  context_.getQVIMMessageManager()->setProgressBase(base);
}

void ProductAsyncInstallNeighbours::reportProgress(float progress) {
  context_.getQVIMMessageManager()->reportProgress(progress);
}

void ProductAsyncInstallNeighbours::setRealProgressStarted() {
  context_.getQVIMMessageManager()->appsPanel().setRealProgressStarted();
}

void ProductAsyncInstallNeighbours::setFailedProduct(const std::string& product) {
  context_.getQVIMMessageManager()->appsPanel().setFailedProduct(product);
}

void ProductAsyncInstallNeighbours::showProductInstallError(uint32_t errorCode, bool resumable) {
  WorkflowManager* workflow = context_.getWorkflowManager();
  if (workflow == nullptr) return;
  // A fresh record is built on each call, so its fields other than type, errorCode and resumable
  // keep ProductProgressRecord's defaults.
  ProductProgressRecord record;
  record.type = 4;
  // The code is reinterpreted as signed for the record: 0xFFFFFFFF arrives as -1.
  record.errorCode = static_cast<int32_t>(errorCode);
  record.resumable = resumable;
  workflow->showProductInstallError(record);
}

void ProductAsyncInstallNeighbours::moveToLaunch() {
  WorkflowManager* workflow = context_.getWorkflowManager();
  if (workflow != nullptr) workflow->onAutoInstallsDone();
}

void ProductAsyncInstallNeighbours::updateProductProgress(int progress) {
  // Negative progress is clamped before the unsigned cast: -5 becomes 0 rather than wrapping to
  // 4294967291.
  if (ViewMediatorBase* view = context_.getViewMediator())
    view->updateProductProgress(progress < 0 ? 0u : static_cast<unsigned int>(progress));
}
