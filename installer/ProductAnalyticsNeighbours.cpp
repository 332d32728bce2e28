/*
 * Adapts the installer's ApplicationContext to the AnalyticsNeighbours interface the analytics
 * wrappers query. Each override reads the context, its product info, user profile, workflow
 * manager or view mediator at the moment of the call and returns the values by value, so the
 * wrappers keep no reference into the context's members. The calls that go through the workflow
 * manager or the view mediator return 0 or false while the context has none.
 */
#include "installer/ProductAnalyticsNeighbours.h"

#include "foundation/utils/WorkflowID.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/WorkflowManager.h"
#include "ui/ViewMediatorBase.h"

ProductAnalyticsNeighbours::ProductAnalyticsNeighbours(ApplicationContext& context)
    : context_(context) {}

kivo::AbstractLogger* ProductAnalyticsNeighbours::applicationLogger() {
  return context_.getApplicationLogger();
}

AnalyticsNeighbours::RunFacts ProductAnalyticsNeighbours::runFacts() {
  ProductInfo& product = context_.getProductInfo();
  RunFacts facts;
  facts.locale = context_.getLocale();
  facts.silent = context_.isSilent();
  facts.stageEnvironment = product.IsStageEnvironment();
  facts.ssoPiiTestSwitch = product.IsTestSwitchOn("gswb8", true);
  facts.sapCode = product.GetSapCode();
  facts.productName = product.GetProductName();
  facts.component = product.GetComponent();
  facts.visitorGuid = product.GetVisitorGuid();
  facts.campaignId = product.GetCampaignId();
  facts.variationId = product.GetVariationId();
  facts.contextParams = product.GetContextParamsLower();
  facts.webContext = product.GetContextParams();
  facts.workflowId = context_.getWorkflowId();
  facts.installerWorkflowId = context_.getInstallerWorkflowId();
  facts.signInClientId = context_.getUserProfile().clientId;
  return facts;
}

AnalyticsNeighbours::SessionFacts ProductAnalyticsNeighbours::sessionFacts() {
  // One signedInUser() copy is taken before any field is read, so the user ID, service level and
  // code, country and org IDs all come from the same sign-in even while the workflow thread signs
  // in again; SigningInWhileEventsAreSentReadsTheUserWhole checks this across threads.
  const SignedInUser user = context_.getUserProfile().signedInUser();
  SessionFacts facts;
  facts.sessionGuid = context_.getSessionId();
  facts.vorWorkflow = context_.getVORWorkflow();
  facts.desktopAppVersion = context_.getSharedValue();
  facts.userId = user.userId;
  facts.serviceLevel = user.serviceLevel;
  facts.serviceCode = user.serviceCode;
  facts.countryCode = user.countryCode;
  facts.orgIds = user.orgIdList;
  return facts;
}

std::string ProductAnalyticsNeighbours::contextGuid(bool& createdByInstaller) {
  std::string created;
  const std::string guid = context_.getProductInfo().GetContextGuid(created);
  // Only the exact text "true" in the out-parameter sets the flag: "TRUE", "1" or an empty string
  // all give false.
  createdByInstaller = created == "true";
  return guid;
}

std::string ProductAnalyticsNeighbours::workflowIdOfFile(int kind) {
  return WorkflowID::GetOrCreate(context_.getApplicationLogger(), kind);
}

uint32_t ProductAnalyticsNeighbours::currentScreen() {
  WorkflowManager* manager = context_.getWorkflowManager();
  // A missing workflow manager reports screen 0 rather than failing the caller.
  return manager != nullptr ? manager->getCurrentScreen() : 0;
}

bool ProductAnalyticsNeighbours::welcomeShowsSsoInfo() {
  ViewMediatorBase* view = context_.getViewMediator();
  return view != nullptr && view->isShowSSOInfo();
}

bool ProductAnalyticsNeighbours::installHelperLaunched() {
  WorkflowManager* manager = context_.getWorkflowManager();
  // Any nonzero status flag of the install helper counts as launched; 0, or no workflow manager at
  // all, gives false.
  return manager != nullptr && manager->installHelper().GetStatusFlag() != 0;
}
