/*
 * Runs the real launchOQV against a temporary root and reads back the command line that the
 * launched peer records. InstallDesktopApp copies the peer executable to the path
 * desktopAppExecutable answers, which must lie under the root. FirstLaunch polls the peer's JSON
 * launch log and answers the arguments of its first record. Each test creates the application
 * context on first use, and TearDown destroys it, so every test gets a fresh manager.
 */
#include "app/workflow/WorkflowManager.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/ApplicationContext.h"
#include "app/WorkflowID.h"
#include "app/testing/DizLog.h"
#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

// Puts the desktop app stand-in where the suite installs the desktop app.
void InstallDesktopApp(const TempRoot& root) {
  const fs::path executable = WorkflowManager::desktopAppExecutable();
  // Checking with rfind at position 0 requires the path to start with the root, so the copy stays
  // inside the temporary tree.
  EXPECT_EQ(executable.string().rfind(root.path(), 0), 0u);
  fs::create_directories(executable.parent_path());
  fs::copy_file(QUORVANE_DESKTOP_APP_PEER, executable);
}

// The arguments of the stand-in's first recorded start (waits for it).
std::vector<std::string> FirstLaunch(const TempRoot& root) {
  const std::string log = root.Under("tmp/desktop-app-launches.log");
  // 500 tries of 10 ms give the started process about five seconds to write its line, since
  // launchOQV does not wait for it.
  for (int i = 0; i < 500 && testing_support::readLines(log).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto lines = testing_support::readLines(log);
  Json::Value record;
  std::vector<std::string> arguments;
  // Answers empty when nothing was logged or the first line is not JSON, and the caller's
  // comparison then fails showing the arguments.
  if (lines.empty() || !KIVOUtils::JsonUtils::Parse(lines[0], record)) return arguments;
  for (const Json::Value& argument : record["arguments"]) arguments.push_back(argument.asString());
  return arguments;
}

class WorkflowManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { ApplicationContext::destroyInstance(); }
};

// A shown launch without helper reinit: the exact order is the applet, its version, the
// configuration path, both workflow IDs, then the prelaunch flag. The configuration file must
// exist afterwards.
TEST_F(WorkflowManagerTest, ShownLaunchNamesTheAppletTheConfigurationAndTheWorkflowIds) {
  TempRoot root;
  InstallDesktopApp(root);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(context->getWorkflowManager()->launchOQV(false, false));
  const std::vector<std::string> expected = {
      "--appletID=AppsPanel_BL",
      "--appletVersion=1.0",
      "--inputXmlPath=" + root.Under("tmp/productInfo.xml"),
      "--rezWorkflowID=" + WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow),
      "--rezInstallerWorkflowID=" +
          WorkflowID::GetOrCreate(nullptr, WorkflowID::kInstallerWorkflow),
      "--ovdPrelaunched=false",
  };
  EXPECT_EQ(FirstLaunch(root), expected);
  EXPECT_TRUE(fs::is_regular_file(root.Under("tmp/productInfo.xml")));
}

TEST_F(WorkflowManagerTest, HiddenLaunchWithoutReportedProductsSkipsTheApplet) {
  TempRoot root;
  InstallDesktopApp(root);
  ApplicationContext* context = ApplicationContext::getInstance();
  // Hidden, with helper reinit and no reported products: five arguments, no applet and no
  // configuration file. The bridge name carries a 36-character GUID, and both workflow IDs start
  // with a brace.
  ASSERT_TRUE(context->getWorkflowManager()->launchOQV(true, true));
  const std::vector<std::string> arguments = FirstLaunch(root);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "--showwindow=false");
  EXPECT_EQ(arguments[1].rfind("--helperBridgeName=", 0), 0u);
  EXPECT_EQ(arguments[1].size(), std::string("--helperBridgeName=").size() + 36);
  EXPECT_EQ(arguments[2].rfind("--rezWorkflowID={", 0), 0u);
  EXPECT_EQ(arguments[3].rfind("--rezInstallerWorkflowID={", 0), 0u);
  EXPECT_EQ(arguments[4], "--ovdPrelaunched=false");
  EXPECT_FALSE(fs::exists(root.Under("tmp/productInfo.xml")));

  // The context is destroyed before its log is read. The reinit failure must then appear as an
  // ERROR line from the WorkflowManager component.
  ApplicationContext::destroyInstance();
  const auto lines = testing_support::ReadDizLog(
      testing_support::DizLogPath(root.path(), KIVOUtils::ConsoleUser::Name()));
  const auto* line = testing_support::FindDizLine(lines, "Failed to reinit second Install Helper");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, "[ERROR]");
  EXPECT_EQ(line->component, "WorkflowManager");
}

TEST_F(WorkflowManagerTest, NoWorkflowThreadStartsInThisBuild) {
  TempRoot root;
  WorkflowManager* manager = ApplicationContext::getInstance()->getWorkflowManager();
  EXPECT_FALSE(manager->StartWorkflow());
  // With no thread started, waiting returns at once with the initial error code 0.
  EXPECT_EQ(manager->waitForWorkflowThread(), 0);
}

}  // namespace
