/*
 * Tests the failure report through a WorkflowManager built on FakeWorkflowNeighbours. Covered are
 * the code-to-identifier and code-text tables, and a windowed report that blocks the step and
 * sends one block. Also covered: a silent report that prints a line and exits with a status from
 * the code's low byte, showError's retry flag, the compatibility alert, the detail text's 100-byte
 * cut, and the page dictionary's words for every error.
 */
#include "installer/workflow/WorkflowFailure.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utils/JsonUtils.h"
#include "installer/workflow/ProductInstallError.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"

namespace {

using testing_support::FakeWorkflowNeighbours;

// The manager owns the fake; `fake` is a non-owning pointer that stays valid only while `manager`
// lives.
struct Harness {
  FakeWorkflowNeighbours* fake;
  std::unique_ptr<WorkflowManager> manager;
};

// The fake's administrator fact follows `silent`, so a silent run here is also an administrator
// run.
Harness MakeManager(bool silent) {
  auto fake = std::make_unique<FakeWorkflowNeighbours>();
  FakeWorkflowNeighbours* raw = fake.get();
  raw->facts.silent = silent;
  raw->facts.administrator = silent;
  Harness harness{raw, std::make_unique<WorkflowManager>(std::move(fake))};
  // The fake is pointed back at the manager that owns it.
  raw->manager = harness.manager.get();
  // A known starting state lets each windowed case check that the report leaves the state
  // unchanged.
  harness.manager->setState(DOWNLOAD_AND_LOAD_KPM);
  return harness;
}

TEST(WorkflowFailure, ErrorTypeAndCodeTextByCode) {
  struct Case {
    uint32_t code;
    const char* errorType;
    const char* codeText;
  };
  // Codes absent from the table (5, 50, 89, 215, 300) must fall back to InitErrorGeneric; 21 alone
  // has no code text.
  const Case cases[] = {
      {1, "InitErrorGeneric", "P1"},
      {5, "InitErrorGeneric", "P5"},
      {300, "InitErrorGeneric", "P300"},
      {4, WorkflowFailure::kValidationFailure, "P4"},
      {72, WorkflowFailure::kValidationFailure, "P72"},
      {214, WorkflowFailure::kValidationFailure, "P214"},
      {21, "InitErrorIncompatibleOSGeneric", ""},
      {22, "InitErrorCaseSensitiveVolume", "P22"},
      {23, "ODEZezudazIdrorDiskSpace", "P23"},
      {24, "OQVInstallAdminError", "P24"},
      {41, "OQVInstallFileAccessErrorInstall", "P41"},
      {43, "OQVInstallFileCopyErrorInstall", "P43"},
      {44, "OQVInstallFileCreateErrorInstall", "P44"},
      {48, "OQVInstallFileAccessErrorInstall", "P48"},
      {50, "InitErrorGeneric", "P50"},
      {71, "InitErrorNetworkPath", "P71"},
      {81, "InitErrorAnotherInstallerRunning", "P81"},
      {82, "OQVInstallWaitOrCloseOtherInstances", "P82"},
      {85, "OQVInstallWaitOrCloseOtherInstancesNotifier", "P85"},
      {86, "OQVInstallWaitOrCloseOtherInstancesOQVX", "P86"},
      {87, "OQVInstallAnotherMSIRunning", "P87"},
      {88, "OQVInstallOravoDetecPluginLoaded", "P88"},
      {89, "InitErrorGeneric", "P89"},
      {201, "ODEZezudazIdrorDownloadError", "P201"},
      {202, "OQVDownloadExtractionError", "P202"},
      {204, "OQVInstallFileAccessError", "P204"},
      {205, "OQVInstallSegmentValidationFailed", "P205"},
      {206, "OQVInstallNetworkUnavailable", "P206"},
      {207, "OQVInstallDownloadServerErr", "P207"},
      {208, "OQVInstallDownloadDiskSpaceErr", "P208"},
      {209, "OQVInstallDownloadPermisionErr", "P209"},
      {212, "OQVInstallDownloadResumableErr", "P212"},
      {213, "ODEZezudazIdrorDownloadError", "P213"},
      {215, "InitErrorGeneric", "P215"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(WorkflowFailure::ErrorTypeFor(c.code), c.errorType);
    EXPECT_EQ(WorkflowFailure::CodeTextFor(c.code), c.codeText);
  }
}

// A windowed run: the error screen, the blocked step, what the block carries.
TEST(WorkflowFailure, WindowedReportShowsTheErrorAndBlocksTheStep) {
  struct Case {
    const char* name;
    uint32_t code;
    bool retry;
    std::vector<std::string> calls;
    uint32_t subState;
    const char* errorText;
    bool errorRetry;
  };
  // Each case expects exactly one view call. The proxy case expects sub-state 2, no error text and
  // the retry flag still set.
  const Case cases[] = {
      {"retryable network failure",
       206,
       true,
       {"showErrorAlert(OQVInstallNetworkUnavailable,2,P206,,,,0)"},
       0,
       "P206",
       true},
      {"incompatible OS shows no code",
       21,
       false,
       {"showErrorAlert(InitErrorIncompatibleOSGeneric,0,,,,,0)"},
       0,
       "",
       false},
      {"case-sensitive volume",
       22,
       false,
       {"showErrorAlert(InitErrorCaseSensitiveVolume,0,P22,,,,0)"},
       0,
       "P22",
       false},
      {"resumable download without retry",
       212,
       false,
       {"showErrorAlert(OQVInstallDownloadResumableErr,0,P212,,,,0)"},
       0,
       "P212",
       false},
      {"proxy prompt instead of an error", 212, true, {"showProxyAlert()"}, 2, "", true},
      {"code 0 is the generic error 1",
       0,
       false,
       {"showErrorAlert(InitErrorGeneric,0,P1,,,,0)"},
       0,
       "P1",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h = MakeManager(false);
    h.manager->onInstallFailed(c.code, c.retry);
    EXPECT_EQ(h.fake->calls, c.calls);
    EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
    EXPECT_EQ(h.manager->getSubState(), c.subState);
    EXPECT_EQ(h.manager->getErrorText(), c.errorText);
    EXPECT_EQ(h.manager->getErrorRetry(), c.errorRetry);
    // A windowed failure only blocks the step; it does not change the state.
    EXPECT_EQ(h.manager->getState(), DOWNLOAD_AND_LOAD_KPM);
    EXPECT_EQ(h.fake->standardOutput, "");
    ASSERT_EQ(h.fake->packets.size(), 1u) << "the block travels once";
    EXPECT_EQ(h.fake->packets[0].first, 6);
    // The error code stays only while the proxy prompt is up.
    EXPECT_EQ(h.manager->getErrorCode(), c.code == 212 && c.retry ? 212u : 0u);
  }
}

TEST(WorkflowFailure, SilentReportPrintsTheLineAndTerminates) {
  struct Case {
    uint32_t code;
    const char* line;
    uint32_t exitCode;
  };
  // Code 0 prints as 1, the reportable code, and exits with 1; 48 and 206 exit as themselves
  // because they fit in a byte.
  const Case cases[] = {
      {48, "Installation failed with error code: 48\n", 48},
      {206, "Installation failed with error code: 206\n", 206},
      {0, "Installation failed with error code: 1\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Harness h = MakeManager(true);
    h.manager->onInstallFailed(c.code, true);
    EXPECT_EQ(h.fake->standardOutput, c.line);
    EXPECT_EQ(h.manager->getState(), TERMINATE_REZ);
    EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_NONE) << "a silent run never blocks";
    EXPECT_TRUE(h.fake->calls.empty());
    EXPECT_TRUE(h.fake->packets.empty());
    // Running the TERMINATE_REZ step sets the terminate flag, and waiting for the workflow thread
    // must give the case's exit status.
    h.manager->PerformStateOperations();
    EXPECT_TRUE(h.fake->terminate);
    EXPECT_EQ(h.manager->waitForWorkflowThread(), static_cast<int>(c.exitCode));
  }
}

// Codes are 32-bit words that the library and the workflow treat as signed
// numbers; only the low byte of an exit status reaches the parent.
TEST(WorkflowFailure, SilentFailureLineAndExitStatusByCode) {
  struct Case {
    const char* name;
    uint32_t code;
    const char* shown;
    int exitStatus;
  };
  // The shown text reads the code as a signed 32-bit number, while the exit status keeps the low
  // byte and turns a zero low byte into 1. For example, -256 is 0xFFFFFF00 with low byte 0, so it
  // exits 1; INT32_MAX is 0x7FFFFFFF with low byte 0xFF, so it exits 255.
  const Case cases[] = {
      {"success", 0, "0", 0},
      {"generic failure", 1, "1", 1},
      {"largest that fits", 255, "255", 255},
      {"low byte zero", 256, "256", 1},
      {"low byte one", 257, "257", 1},
      {"two low bytes zero", 512, "512", 1},
      {"minus one", static_cast<uint32_t>(-1), "-1", 255},
      {"minus 256", static_cast<uint32_t>(-256), "-256", 1},
      {"most negative", static_cast<uint32_t>(INT32_MIN), "-2147483648", 1},
      {"most positive", static_cast<uint32_t>(INT32_MAX), "2147483647", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WorkflowFailure::SilentFailureLine(c.code),
              std::string("Installation failed with error code: ") + c.shown + "\n");
    EXPECT_EQ(WorkflowFailure::ExitStatusFor(c.code), c.exitStatus);
  }
}

TEST(WorkflowFailure, ShowErrorIsANoOpInASilentRun) {
  Harness h = MakeManager(true);
  // Even a retry button kind raises no alert and does not block in a silent run.
  h.manager->showError("InitErrorIncompatibleOS", 2, "P9", "", "", "", false);
  EXPECT_TRUE(h.fake->calls.empty());
  EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_NONE);
}

TEST(WorkflowFailure, ShowErrorSetsRetryFromTheButtonKind) {
  // Kinds 1 to 4 all set retry and only 0 leaves it clear; the other arguments reach the alert
  // unchanged, with appendParamsAtEnd shown as 1.
  for (int kind : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(kind);
    Harness h = MakeManager(false);
    h.manager->showError("Type", kind, "C7", "param", "Title", "link", true);
    EXPECT_EQ(h.fake->calls.back(),
              "showErrorAlert(Type," + std::to_string(kind) + ",C7,param,Title,link,1)");
    EXPECT_EQ(h.manager->getErrorRetry(), kind != 0);
    EXPECT_EQ(h.manager->getErrorText(), "C7");
    EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
  }
}

TEST(WorkflowFailure, CompatibilityErrorCarriesTheFailureData) {
  Harness h = MakeManager(false);
  // An incompatible-OS report comes first, so the test sees the compatibility alert overwrite its
  // error text with "CompatibilityError".
  h.manager->onInstallFailed(21, false);
  h.manager->showCompatibilityError(R"({"failed":"gpu"})", 0);
  EXPECT_EQ(h.fake->calls.back(), R"(showCompatibilityErrorAlert({"failed":"gpu"}))");
  EXPECT_EQ(h.manager->getErrorText(), "CompatibilityError");
  EXPECT_EQ(h.manager->getErrorCode(), 0u);
  EXPECT_FALSE(h.manager->getErrorRetry());
  EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
}

TEST(WorkflowFailure, DetailTextTravelsWithTheNextBlock) {
  Harness h = MakeManager(false);
  h.manager->setErrorText("KPMLoadFailure");
  h.manager->syncStateToOtherProcess();
  // A block is sent before the long detail is set, giving a packet count to compare against.
  const size_t sentBefore = h.fake->packets.size();
  h.manager->setErrorText(std::string(150, 'x'));
  EXPECT_EQ(h.manager->getDetailText(), std::string(100, 'x')) << "cut at the field's size";
  h.manager->syncStateToOtherProcess();
  EXPECT_EQ(h.fake->packets.size(), sentBefore) << "the detail alone does not travel";
  // The next report's block carries the detail set earlier together with its own error text, P82.
  h.manager->onInstallFailed(82, true);
  WorkflowStateBlock received;
  ASSERT_TRUE(WorkflowStateBlock::Decode(h.fake->packets.back().second, received));
  EXPECT_EQ(WorkflowStateBlock::GetText(received.detailText), std::string(100, 'x'));
  EXPECT_EQ(WorkflowStateBlock::GetText(received.errorText), "P82");
}

// Every alert a run can raise, of its own or of the product's install, has
// its words in the page's dictionary: a missing one shows the generic text,
// which says nothing of what to do.
TEST(WorkflowFailure, EveryErrorTheRunShowsHasItsWordsOnThePage) {
  // QUORVANE_PAGE_DICTIONARY names the page's dictionary file, which is read whole and parsed as
  // JSON. A key counts as present only when its "message" is a string.
  std::ifstream in(QUORVANE_PAGE_DICTIONARY);
  std::stringstream text;
  text << in.rdbuf();
  Json::Value dictionary;
  ASSERT_TRUE(KIVOUtils::JsonUtils::Parse(text.str(), dictionary));
  auto has = [&](const std::string& key) { return dictionary[key]["message"].isString(); };
  // Codes 0 to 399 cover every mapped code and the generic fallback; each error type needs its own
  // entry and one with "Title" appended.
  for (uint32_t code = 0; code < 400; ++code) {
    const std::string type = WorkflowFailure::ErrorTypeFor(code);
    EXPECT_TRUE(has(type)) << code << " " << type;
    EXPECT_TRUE(has(type + "Title")) << code << " " << type;
    const ProductInstallError product = ProductInstallError::ForCode(static_cast<int>(code));
    // Product errors of the proxy-credentials kind are left out of the product check; every other
    // kind needs its type, and its title when it has one.
    if (product.kind == ProductInstallError::Kind::kProxyCredentials) continue;
    EXPECT_TRUE(has(product.type)) << code << " " << product.type;
    if (!product.title.empty()) {
      EXPECT_TRUE(has(product.title)) << code << " " << product.title;
    }
  }
}

}  // namespace
