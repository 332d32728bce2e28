/*
 * Tests the app store copy check with bundles written into a temporary root. MakeBundle writes an
 * Info.plist with the identifier and executable name, then makes the executable as a file, a
 * folder or nothing. Workflow ties a WorkflowManager to fake neighbours that record analytics
 * events and manager calls as strings. The first tests call Check directly.
 * AppStoreCopyProductTest goes through the ApplicationContext singleton, loading a products
 * description so the latest version's identifier is looked up, and it destroys the context after
 * each case.
 */
#include "installer/workflow/AppStoreCopyCheck.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "installer/ApplicationContext.h"
#include "installer/ProductsData.h"
#include "installer/workflow/ProductWorkflowNeighbours.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "testing/ScopedConsole.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeWorkflowNeighbours;
using testing_support::TempRoot;

constexpr char kBundleId[] = "com.oravo.product";
// The ingest event as the fake records it: the event name followed by its fields, joined by '|'.
const std::string kNo =
    "ingest:rez-appstore-installed-product|Boot Strap|detect|app-store-build|no";
const std::string kYes =
    "ingest:rez-appstore-installed-product|Boot Strap|detect|app-store-build|yes";

enum class Executable { kFile, kFolder, kMissing };

// A bundle at `bundle` registered for `identifier` whose executable "Product"
// is made as `executable` says.
void MakeBundle(const std::string& bundle, const std::string& identifier, Executable executable) {
  Json::Value info;
  ASSERT_TRUE(KIVOUtils::JsonUtils::Parse(
      R"({"CFBundleIdentifier":")" + identifier + R"(","CFBundleExecutable":"Product"})", info));
  testing_support::WriteFile(bundle + "/Contents/Info.plist", KIVOUtils::PropertyList::Write(info));
  const std::string path = bundle + "/Contents/MacOS/Product";
  // A short shell script with execute mode, which FindExecutable accepts as a file.
  if (executable == Executable::kFile) testing_support::WriteFile(path, "#!/bin/sh\n", 0755);
  // A folder at the executable path, which FindExecutable turns away.
  if (executable == Executable::kFolder) fs::create_directories(path);
}

// The manager and its fake neighbours, as the workflow holds them.
struct Workflow {
  // The manager takes ownership of the neighbours, so the raw pointer is kept before the move; the
  // fake is then pointed back at its manager.
  Workflow() {
    auto owned = std::make_unique<FakeWorkflowNeighbours>();
    fake = owned.get();
    manager = std::make_unique<WorkflowManager>(std::move(owned));
    fake->manager = manager.get();
  }
  // Owned by `manager`; valid only while it lives.
  FakeWorkflowNeighbours* fake = nullptr;
  std::unique_ptr<WorkflowManager> manager;
};

TEST(AppStoreCopyCheckTest, OffersAnInstalledCopy) {
  TempRoot root;
  testing_support::ComponentLogCapture log;
  const std::string bundle = root.Under("Applications/Product.app");
  MakeBundle(bundle, kBundleId, Executable::kFile);
  Workflow workflow;
  std::string executable;
  ASSERT_TRUE(AppStoreCopyCheck::Check(kBundleId, *workflow.manager, *workflow.fake, executable));
  EXPECT_EQ(executable, bundle + "/Contents/MacOS/Product");
  // The capture reports the INFO line that Check writes as level 30.
  EXPECT_EQ(log.levelOf("Found product launch path : " + executable), 30);
  const std::vector<std::string> analytics = {"zir:rez-appstore-installed-product", kYes};
  EXPECT_EQ(workflow.fake->analytics, analytics);
  const std::vector<std::string> calls = {
      "showErrorAlert(ProductAlreadyInstalledBody,1,,,ProductAlreadyInstalledHeader,,1)"};
  EXPECT_EQ(workflow.fake->calls, calls);
}

TEST(AppStoreCopyCheckTest, CountsOnlyAnInstalledExecutable) {
  struct Case {
    const char* name;
    std::string bundle;  // below the root; "~" is the console user's home
    std::string identifier;
    Executable executable;
  };
  const Case cases[] = {
      {"not installed", "Applications/Other.app", "com.oravo.other", Executable::kFile},
      {"executable is a folder", "Applications/Product.app", kBundleId, Executable::kFolder},
      {"executable missing", "Applications/Product.app", kBundleId, Executable::kMissing},
      {"only in the trash", "~/.Trash/Product.app", kBundleId, Executable::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    testing_support::ScopedConsole console(nullptr, nullptr);
    std::string home;
    ASSERT_TRUE(
        KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::USER_HOME_FOLDER, home));
    // A bundle path starting with '~' goes under the home folder, so the trash case puts the only
    // matching copy in that home's .Trash.
    MakeBundle(c.bundle[0] == '~' ? home + c.bundle.substr(1) : root.Under(c.bundle), c.identifier,
               c.executable);
    Workflow workflow;
    // The sentinel shows that a failed check leaves `executable` as it was.
    std::string executable = "untouched";
    EXPECT_FALSE(
        AppStoreCopyCheck::Check(kBundleId, *workflow.manager, *workflow.fake, executable));
    EXPECT_EQ(executable, "untouched");
    // Each not-found case records exactly one ingest event, with no, and shows nothing.
    EXPECT_EQ(workflow.fake->analytics, std::vector<std::string>{kNo});
    EXPECT_TRUE(workflow.fake->calls.empty());
  }
}

TEST(AppStoreCopyCheckTest, RecordsNothingWithoutABundleIdentifier) {
  TempRoot root;
  // A bundle with an empty identifier does exist, so the false result comes from the empty
  // identifier and not from a missing bundle.
  MakeBundle(root.Under("Applications/Product.app"), "", Executable::kFile);
  Workflow workflow;
  std::string executable = "untouched";
  EXPECT_FALSE(AppStoreCopyCheck::Check("", *workflow.manager, *workflow.fake, executable));
  EXPECT_EQ(executable, "untouched");
  EXPECT_TRUE(workflow.fake->analytics.empty());
  EXPECT_TRUE(workflow.fake->calls.empty());
}

TEST(AppStoreCopyCheckTest, SilentRunRecordsTheCopyWithoutAnAlert) {
  TempRoot root;
  MakeBundle(root.Under("Applications/Product.app"), kBundleId, Executable::kFile);
  Workflow workflow;
  // With the silent fact set, the copy is still found and recorded, but no alert call reaches the
  // fake.
  workflow.fake->facts.silent = true;
  std::string executable;
  EXPECT_TRUE(AppStoreCopyCheck::Check(kBundleId, *workflow.manager, *workflow.fake, executable));
  EXPECT_EQ(workflow.fake->analytics.back(), kYes);
  EXPECT_TRUE(workflow.fake->calls.empty());
}

// The product's own path: the bundle identifier comes from the products data
// the context holds, and the check runs in the product requirements step.
class AppStoreCopyProductTest : public ::testing::Test {
 protected:
  // The context is a singleton; destroying it here also covers a test that stops early.
  void TearDown() override { ApplicationContext::destroyInstance(); }

  // A products description whose versions each carry "com.oravo.p<version>".
  static std::string Description(const std::vector<std::string>& versions) {
    // Each version gets one product whose language set carries an identifier ending in p and the
    // version, such as p5.0, so each version's identifier is different.
    std::string products;
    for (const std::string& version : versions)
      products += "<product version='" + version +
                  "'><platforms><platform id='osx10-64'><languageSet bundleId='com.oravo.p" +
                  version + "'/></platform></platforms></product>";
    return "<channels><channel><products>" + products + "</products></channel></channels>";
  }
};

TEST_F(AppStoreCopyProductTest, LooksForTheLatestVersionsBundle) {
  struct Case {
    const char* name;
    std::vector<std::string> versions;  // empty: no description
    std::string installed;              // the bundle identifier of the installed copy
    bool found;
  };
  const Case cases[] = {
      {"copy of the latest version", {"4.0", "5.0"}, "com.oravo.p5.0", true},
      {"copy of an older version only", {"4.0", "5.0"}, "com.oravo.p4.0", false},
      {"no products description", {}, "com.oravo.p5.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string bundle = root.Under("Applications/Product.app");
    // The installed copy's identifier decides whether it matches the latest version's.
    MakeBundle(bundle, c.installed, Executable::kFile);
    ApplicationContext* context = ApplicationContext::getInstance();
    // After the context, which points the log hook at its own log.
    testing_support::ComponentLogCapture log;
    // Without versions nothing is loaded, so there is no identifier to look up and the check
    // answers false.
    if (!c.versions.empty()) {
      ASSERT_TRUE(context->getProductsData()->loadProductsDescription(Description(c.versions)));
    }
    std::string path = "untouched";
    EXPECT_EQ(ProductWorkflowNeighbours(*context->getWorkflowManager()).checkAppStoreCopy(path),
              c.found);
    EXPECT_EQ(path, c.found ? bundle + "/Contents/MacOS/Product" : "untouched");
    // -1 is what the capture gives when the line was never logged.
    EXPECT_EQ(log.levelOf("Found product launch path : " + bundle + "/Contents/MacOS/Product"),
              c.found ? 30 : -1);
    // Destroyed inside the loop, so each case starts with a new context and new products data.
    ApplicationContext::destroyInstance();
  }
}

TEST_F(AppStoreCopyProductTest, RequirementsStepLaunchesTheCopyInstead) {
  TempRoot root;
  MakeBundle(root.Under("Applications/Product.app"), "com.oravo.p5.0", Executable::kFile);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(context->getProductsData()->loadProductsDescription(Description({"5.0"})));
  WorkflowManager* manager = context->getWorkflowManager();
  // From the requirements state, one round of state operations moves to launching the installed
  // copy instead of going on with the install.
  manager->setState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  manager->PerformStateOperations();
  EXPECT_EQ(manager->getState(), LAUNCH_ALREADY_INSTALLED_PRODUCT);
}

}  // namespace
