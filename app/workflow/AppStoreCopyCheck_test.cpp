/*
 * Tests AppStoreCopyCheck::Check against bundles built in a temporary root, with a WorkflowManager
 * wired to fake neighbours that record analytics events and UI calls. When a matching bundle's
 * executable is a regular file, Check returns true and the executable path, records a "yes" event
 * and, unless the run is silent, shows the already-installed alert. Other identifiers, a folder or
 * missing executable, or a copy only in the trash give false and a "no" event. An empty identifier
 * records nothing.
 */
#include "app/workflow/AppStoreCopyCheck.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/testing/ComponentLogCapture.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/testing/FakeWorkflowNeighbours.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/testing/ScopedConsole.h"
#include "foundation/utils/testing/TempRoot.h"
#include "foundation/utils/testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeWorkflowNeighbours;
using testing_support::TempRoot;

constexpr char kBundleId[] = "com.oravo.product";
// Analytics records expected when no usable copy is found and when one is.
const std::string kNo =
    "ingest:rez-appstore-installed-product|Boot Strap|detect|app-store-build|no";
const std::string kYes =
    "ingest:rez-appstore-installed-product|Boot Strap|detect|app-store-build|yes";

// How MakeBundle lays out the bundle's executable.
enum class Executable { kFile, kFolder, kMissing };

// A bundle at `bundle` registered for `identifier` whose executable "Product"
// is made as `executable` says.
void MakeBundle(const std::string& bundle, const std::string& identifier, Executable executable) {
  // Info.plist names the identifier and the executable "Product", which Check should resolve under
  // Contents/MacOS.
  Json::Value info;
  ASSERT_TRUE(KIVOUtils::JsonUtils::Parse(
      R"({"CFBundleIdentifier":")" + identifier + R"(","CFBundleExecutable":"Product"})", info));
  testing_support::WriteFile(bundle + "/Contents/Info.plist", KIVOUtils::PropertyList::Write(info));
  const std::string path = bundle + "/Contents/MacOS/Product";
  // Mode 0755 makes the file executable; kMissing writes nothing at that path.
  if (executable == Executable::kFile) testing_support::WriteFile(path, "#!/bin/sh\n", 0755);
  if (executable == Executable::kFolder) fs::create_directories(path);
}

// The manager and its fake neighbours, as the workflow holds them.
struct Workflow {
  // The manager takes ownership of the fakes, so a raw pointer is kept first for the test to
  // inspect; the back pointer lets the fakes reach the manager.
  Workflow() {
    auto owned = std::make_unique<FakeWorkflowNeighbours>();
    fake = owned.get();
    manager = std::make_unique<WorkflowManager>(std::move(owned));
    fake->manager = manager.get();
  }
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
  EXPECT_EQ(log.levelOf("Found product launch path : " + executable), 30);
  // A found-copy event is recorded first, then the "yes" result.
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
    ASSERT_TRUE(KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::USER_HOME_FOLDER,
                                                       home));
    // A leading "~" is replaced by the home folder that GetDirectoryPath answers, which puts the
    // trash case outside the root; other paths go under the root.
    MakeBundle(c.bundle[0] == '~' ? home + c.bundle.substr(1) : root.Under(c.bundle),
               c.identifier, c.executable);
    Workflow workflow;
    // Preset so the test can show that a failed check leaves the output unchanged.
    std::string executable = "untouched";
    EXPECT_FALSE(
        AppStoreCopyCheck::Check(kBundleId, *workflow.manager, *workflow.fake, executable));
    EXPECT_EQ(executable, "untouched");
    EXPECT_EQ(workflow.fake->analytics, std::vector<std::string>{kNo});
    EXPECT_TRUE(workflow.fake->calls.empty());
  }
}

TEST(AppStoreCopyCheckTest, RecordsNothingWithoutABundleIdentifier) {
  TempRoot root;
  MakeBundle(root.Under("Applications/Product.app"), "", Executable::kFile);
  Workflow workflow;
  std::string executable = "untouched";
  // A bundle with an empty identifier exists, yet an empty identifier gives false before any
  // analytics event or alert.
  EXPECT_FALSE(AppStoreCopyCheck::Check("", *workflow.manager, *workflow.fake, executable));
  EXPECT_EQ(executable, "untouched");
  EXPECT_TRUE(workflow.fake->analytics.empty());
  EXPECT_TRUE(workflow.fake->calls.empty());
}

TEST(AppStoreCopyCheckTest, SilentRunRecordsTheCopyWithoutAnAlert) {
  TempRoot root;
  MakeBundle(root.Under("Applications/Product.app"), kBundleId, Executable::kFile);
  Workflow workflow;
  // With the silent fact set, the copy is still found and recorded, but no alert is shown.
  workflow.fake->facts.silent = true;
  std::string executable;
  EXPECT_TRUE(AppStoreCopyCheck::Check(kBundleId, *workflow.manager, *workflow.fake, executable));
  EXPECT_EQ(workflow.fake->analytics.back(), kYes);
  EXPECT_TRUE(workflow.fake->calls.empty());
}

}  // namespace
