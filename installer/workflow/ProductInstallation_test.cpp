/*
 * Drives the product-installation part of WorkflowManager through a fake set of neighbours and
 * checks the calls the fake records. Each test builds a fresh harness whose manager owns the fake
 * and starts in INSTALLING_PRODUCT with /Applications as the install location. It then feeds
 * progress, completion and error records to updateProductProgressCallbackProc and compares the
 * recorded calls, picked out by name prefix and kept in order. Further tests cover
 * onAutoInstallsDone from each starting state, and how the start sequence's outcome decides at
 * TERMINATE_REZ whether finalizeCore runs.
 */
#include "installer/workflow/ProductInstallation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"

namespace {

using testing_support::FakeWorkflowNeighbours;
using Lines = std::vector<std::string>;

// The manager owns the fake; fake is a borrowed pointer that stays valid only while manager lives.
struct Harness {
  FakeWorkflowNeighbours* fake;
  std::unique_ptr<WorkflowManager> manager;
};

// The fake's back-pointer is set only after the manager is built, because the manager takes
// ownership of the fake at construction. The state starts at INSTALLING_PRODUCT because reports
// are acted on only there. The product name and install location come back in the expected alert
// texts.
Harness MakeManager() {
  auto fake = std::make_unique<FakeWorkflowNeighbours>();
  FakeWorkflowNeighbours* raw = fake.get();
  raw->facts.productName = "Oravo Zolm";
  Harness harness{raw, std::make_unique<WorkflowManager>(std::move(fake))};
  raw->manager = harness.manager.get();
  harness.manager->setState(INSTALLING_PRODUCT);
  harness.manager->setInstallLocation("/Applications");
  return harness;
}

// A record with only its progress set; the other fields keep their defaults.
ProductProgressRecord Progress(float progress) {
  ProductProgressRecord record;
  record.progress = progress;
  return record;
}

// Type 4 is the record kind these tests use for an error report; a null parameter XML or link
// leaves that field null.
ProductProgressRecord Error(int code, bool resumable, const char* parameterXml = nullptr,
                            const char* link = nullptr) {
  ProductProgressRecord record;
  record.type = 4;
  record.errorCode = code;
  record.resumable = resumable;
  record.errorParamXml = parameterXml;
  record.moreInfoLink = link;
  return record;
}

// The calls of one kind the reports led to.
Lines CallsOf(const FakeWorkflowNeighbours& fake, const std::string& prefix) {
  Lines calls;
  // rfind from position 0 can only match at the start, so this is a prefix test; the matches keep
  // the order the fake recorded them in.
  for (const std::string& call : fake.calls)
    if (call.rfind(prefix, 0) == 0) calls.push_back(call);
  return calls;
}

// Four reports lead to two page updates: 0 is shown as 7 and 50 as 53. The progress reports leave
// the state at INSTALLING_PRODUCT.
TEST(ProductProgress, PanelProgressReachesThePageMappedAndNeverBackwards) {
  Harness h = MakeManager();
  for (float progress : {0.0f, 50.0f, 100.0f, 40.0f})
    EXPECT_EQ(h.manager->updateProductProgressCallbackProc(Progress(progress)), 0);
  // 100 maps to 100, left to the run's end; 40 after 100 is ignored.
  EXPECT_EQ(CallsOf(*h.fake, "updateProductProgress"),
            (Lines{"updateProductProgress(7)", "updateProductProgress(53)"}));
  EXPECT_EQ(h.manager->getState(), INSTALLING_PRODUCT);
}

// The panel's messages, the host's extraction ticks and the further products'
// progress report on threads of their own; whatever the interleaving, the
// page never gets a later report's value before an earlier one's.
TEST(ProductProgress, ReportsFromSeveralThreadsNeverTakeTheBarBack) {
  Harness h = MakeManager();
  // fetch_add hands each value from 0 to 9299 to exactly one thread. Together the four threads
  // report 0.00 to 92.99 once each, in an order set by scheduling.
  std::atomic<int> next{0};
  std::vector<std::thread> reporters;
  for (int thread = 0; thread < 4; ++thread)
    reporters.emplace_back([&] {
      for (int value; (value = next.fetch_add(1)) < 9300;)
        (void)h.manager->updateProductProgressCallbackProc(Progress(value / 100.0f));
    });
  for (std::thread& reporter : reporters) reporter.join();
  std::vector<int> shown;
  // The number is read from just after the opening parenthesis; stoi stops at the closing one.
  for (const std::string& call : CallsOf(*h.fake, "updateProductProgress("))
    shown.push_back(std::stoi(call.substr(call.find('(') + 1)));
  // An empty list is sorted by definition, so this guards against a pass with nothing shown.
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
}

TEST(ProductProgress, ReportsOutsideTheProductInstallAreIgnored) {
  Harness h = MakeManager();
  // INSTALLING_OQV lies outside the product install, so neither the completion (type 3) nor the
  // resumable error 120 may change the state or raise an alert.
  h.manager->setState(INSTALLING_OQV);
  ProductProgressRecord installed;
  installed.type = 3;
  (void)h.manager->updateProductProgressCallbackProc(installed);
  (void)h.manager->updateProductProgressCallbackProc(Error(120, true));
  EXPECT_EQ(h.manager->getState(), INSTALLING_OQV);
  EXPECT_TRUE(CallsOf(*h.fake, "showErrorAlert").empty());
}

TEST(ProductProgress, CompletionCancelAndReportedProducts) {
  Harness h = MakeManager();
  ProductProgressRecord reported;
  // Type 5 carries a product the Apps panel reported, named in context; the completion after it
  // (type 3) is expected to move the run to the launch.
  reported.type = 5;
  reported.context = "ZOLM";
  (void)h.manager->updateProductProgressCallbackProc(reported);
  ProductProgressRecord installed;
  installed.type = 3;
  (void)h.manager->updateProductProgressCallbackProc(installed);
  EXPECT_EQ(h.manager->getState(), LAUNCH_PRODUCT_AND_OQV);

  Harness cancelled = MakeManager();
  (void)cancelled.manager->updateProductProgressCallbackProc(Error(205, false));
  EXPECT_EQ(cancelled.manager->getState(), LAUNCH_PRODUCT_AND_OQV);
  EXPECT_EQ(CallsOf(*cancelled.fake, "sendActionToAppsPanel"),
            Lines{"sendActionToAppsPanel(cancel)"});
}

// A hub app's products installed alongside end its wait for the product:
// the run goes on to the launch, dropping a pending action. Once the run has
// left the wait (the person's quit, a launch under way), their end moves
// nothing: the quit holds and nothing launches twice.
TEST(ProductProgress, AutoInstallsDoneMoveOnlyAWaitingRunToTheLaunch) {
  // state is where each run is put before the call; after is where it must be afterwards.
  const struct {
    uint32_t state;
    uint32_t after;
  } cases[] = {
      {INSTALLING_PRODUCT, LAUNCH_PRODUCT_AND_OQV},
      {TERMINATE_REZ, TERMINATE_REZ},
      {LAUNCH_PRODUCT_AND_OQV, LAUNCH_PRODUCT_AND_OQV},
      {FATAL_ERROR_STATE, FATAL_ERROR_STATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Harness h = MakeManager();
    h.manager->setState(c.state);
    // A pending quit is set in each case so the check below can tell whether it was dropped; only
    // the INSTALLING_PRODUCT case expects UI_ACTION_NONE.
    h.manager->setCurrentUIAction(UI_ACTION_QUIT_CONFIRMED);
    h.manager->onAutoInstallsDone();
    EXPECT_EQ(h.manager->getState(), c.after);
    EXPECT_EQ(h.manager->getCurrentUIAction(),
              c.state == INSTALLING_PRODUCT ? UI_ACTION_NONE : UI_ACTION_QUIT_CONFIRMED);
  }
}

TEST(ProductProgress, ErrorsShowTheirAlerts) {
  struct Case {
    const char* name;
    ProductProgressRecord record;
    std::string proxyUser;
    Lines calls;  // showErrorAlert, showPathErrorAlert, showProxyAlert, sendActionToAppsPanel
  };
  // The showErrorAlert arguments are, in order: error type, button kind, C plus the code,
  // parameter, title, link, and whether the parameters go at the end. Across these cases the
  // button kind is 2 for a resumable error, 0 for one that is not, and 3 for the conflicting
  // process. An unknown code gets the product name as parameter and no title, and XML that does
  // not parse leaves the parameter empty.
  const Case cases[] = {
      {"disk space names the drive, retry when resumable",
       Error(120, true, "<e><driveName>Macintosh HD</driveName></e>"),
       "",
       {"showErrorAlert(ProductInstallationdiskSpaceErr,2,C120,Macintosh HD,"
        "ProductInstallationTitlediskSpaceErr,,0)"}},
      {"no retry button when not resumable",
       Error(113, false),
       "",
       {"showErrorAlert(ProductInstallationgenericHTTPError,0,C113,,"
        "ProductInstallationTitlegenericHTTPError,,0)"}},
      {"unknown code: initialize failed with the product name",
       Error(999, true),
       "",
       {"showErrorAlert(ProductInstallationInitializeFailed,2,C999,Oravo Zolm,,,0)"}},
      {"conflicting process continues, parameters at the end",
       Error(131, true, "<e><conflictingProcess>Zolm</conflictingProcess></e>"),
       "",
       {"showErrorAlert(ProductInstallationconflictingProcessErr,3,C131,Zolm,"
        "ProductInstallationTitleConflict,,1)"}},
      {"parameter XML that does not parse",
       Error(203, true, "<e>"),
       "",
       {"showErrorAlert(ProductInstallationdiskSpaceErr,2,C203,,"
        "ProductInstallationTitlediskSpaceErr,,0)"}},
      {"link shown",
       Error(145, false, nullptr, "https://x/y"),
       "",
       {"showErrorAlert(ProductInstallationFileAlreadyExist,0,C145,,InstallationFailedTitle,"
        "https://x/y,0)"}},
      {"install location error",
       Error(140, true),
       "",
       {"showPathErrorAlert(ProductInstallationTitleRegistryError,"
        "ProductInstallationaccessPermissionErrNew,/Applications,0,Oravo Zolm)"}},
      {"proxy credentials asked for", Error(124, true), "", {"showProxyAlert()"}},
      {"proxy credentials known: retried at once",
       Error(124, true),
       "user",
       {"sendActionToAppsPanel(retry)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h = MakeManager();
    // With an empty proxy user on the fake, error 124 asks for credentials; with a known user the
    // manager sends a retry to the Apps panel instead.
    h.fake->proxyUser = c.proxyUser;
    (void)h.manager->updateProductProgressCallbackProc(Progress(60));
    (void)h.manager->updateProductProgressCallbackProc(c.record);
    Lines calls;
    // Calls are gathered kind by kind in this fixed order, not in the order they happened;
    // Case::calls is written in the same order.
    for (const char* kind :
         {"showErrorAlert", "showPathErrorAlert", "showProxyAlert", "sendActionToAppsPanel"})
      for (const std::string& call : CallsOf(*h.fake, kind)) calls.push_back(call);
    EXPECT_EQ(calls, c.calls);
    // An error resets the progress: the retried install reports from 0.
    (void)h.manager->updateProductProgressCallbackProc(Progress(10));
    // Progress 60 was accepted before the error, so without the reset 10 would be dropped as going
    // backwards; its expected page value is 16.
    EXPECT_EQ(CallsOf(*h.fake, "updateProductProgress").back(), "updateProductProgress(16)");
  }
}

// Outcome 0 from the start sequence is expected to bring finalizeCore at termination with an empty
// detail text; outcome 1 skips finalizeCore and records QVIMStartWorkflowFailure.
TEST(ProductInstallThread, StartSequenceOutcomeDecidesTheCoreLibrarysEnd) {
  for (const int outcome : {0, 1}) {
    SCOPED_TRACE(outcome);
    Harness h = MakeManager();
    h.fake->answers.coreWorkflowStart = outcome;
    ASSERT_TRUE(h.manager->StartProductInstallWorkflow());
    // The install thread is joined before the state changes, so the start sequence's outcome is
    // recorded before TERMINATE_REZ is processed.
    h.manager->waitForProductInstallThread();
    h.manager->setState(TERMINATE_REZ);
    h.manager->PerformStateOperations();
    const bool finalized = !CallsOf(*h.fake, "finalizeCore").empty();
    EXPECT_EQ(finalized, outcome == 0);
    EXPECT_EQ(h.manager->getDetailText(), outcome == 0 ? "" : "QVIMStartWorkflowFailure");
  }
}

}  // namespace
