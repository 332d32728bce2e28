/*
 * Tests the free functions of InstallerMain: which bundle paths count as a temporary copy in the
 * temp folder, which files DeleteInstallerDmg removes and what it logs, the analytics events of a
 * failed pre-initialisation, and the launch events and early end of RunLaunchSteps. Each analytics
 * test destroys both wrapper singletons before and after, so recentEvents holds only what the call
 * under test sent.
 */
#include "installer/InstallerMain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ComponentLogCapture;
using testing_support::TempRoot;
using testing_support::WriteFile;

// An upper-case GUID; the cases vary its case, braces and length to probe
// StringUtils::IsGUIDString through TemporaryCopyFolder.
constexpr char kGuid[] = "0F8E2A9D-1B4A-4C7B-93E5-6F8A0B2C4D71";

TEST(TemporaryCopyFolder, OnlyAGuidFolderDirectlyInTheTempFolder) {
  TempRoot root;
  const std::string temp = root.Under("tmp");
  const std::string copy = temp + "/" + kGuid;
  struct Case {
    const char* name;
    std::string bundle;
    std::string tempFolder;
    std::string expected;
  };
  // TemporaryCopyFolder looks only at the normalised bundle path and its parent. For copy +
  // "/Install.app" the parent is the GUID folder in temp, so the answer is copy. With copy +
  // "/Contents/Install.app" the GUID folder is two levels up and out of reach, so the answer is
  // "". The "dot-dot" case normalises to temp + "/Install.app", which sits directly in temp, so it
  // answers "".
  const Case cases[] = {
      {"bundle inside the copy", copy + "/Install.app", temp, copy},
      {"the copy is the bundle", copy, temp, copy},
      {"trailing slashes", copy + "/Install.app/", temp + "/", copy},
      {"lower-case GUID", temp + "/0f8e2a9d-1b4a-4c7b-93e5-6f8a0b2c4d71/Install.app", temp,
       temp + "/0f8e2a9d-1b4a-4c7b-93e5-6f8a0b2c4d71"},
      {"GUID in braces", temp + "/{" + kGuid + "}/Install.app", temp, temp + "/{" + kGuid + "}"},
      {"bundle directly in the temp folder", temp + "/Install.app", temp, ""},
      {"folder that is no GUID", temp + "/Installer/Install.app", temp, ""},
      {"GUID folder deeper down", temp + "/a/" + kGuid + "/Install.app", temp, ""},
      {"GUID folder two levels up", copy + "/Contents/Install.app", temp, ""},
      {"on a volume", root.Under("Volumes/") + kGuid + "/Install.app", temp, ""},
      {"dot-dot out of the copy", copy + "/../Install.app", temp, ""},
      {"GUID too short", temp + "/0F8E2A9D-1B4A-4C7B-93E5-6F8A0B2C4D7/Install.app", temp, ""},
      {"no bundle", "", temp, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TemporaryCopyFolder(c.bundle, c.tempFolder), c.expected);
  }
}

TEST(DeleteInstallerDmg, DeletesAnExistingImageAndLogsEitherWay) {
  TempRoot root;
  const std::string image = root.Under("Installer.dmg");
  // 1024 zero bytes with "koly" written at offset 512 make the file this test expects
  // RemoveDiskImage to accept; Notes.dmg, holding plain text, is expected to be refused.
  std::string bytes(1024, '\0');
  bytes.replace(512, 4, "koly");
  WriteFile(image, bytes);
  const std::string other = root.Under("Notes.dmg");
  WriteFile(other, "no image");
  ComponentLogCapture log;
  DeleteInstallerDmg(image);
  // The second call finds the file already gone, so it takes the kNotAnImage branch and logs a
  // warning, just as the empty path and the non-image do.
  DeleteInstallerDmg(image);
  DeleteInstallerDmg("");
  DeleteInstallerDmg(other);
  EXPECT_FALSE(fs::exists(image));
  EXPECT_TRUE(fs::exists(other));
  // Four calls give four lines: only the first is the success message, and the other three share
  // the invalid-location message with their path.
  const std::vector<std::string> expected = {
      "30 Main Successfully deleted installer dmg file",
      "40 Main Invalid installer dmg location : " + image,
      "40 Main Invalid installer dmg location : ",
      "40 Main Invalid installer dmg location : " + other,
  };
  EXPECT_EQ(log.texts(), expected);
}

TEST(RecordPreInitializeFailure, RecordsTheZirMarkerAndTheIngestError) {
  ETSWrapper::DestroyInstance();
  IngestWrapper::DestroyInstance();
  RecordPreInitializeFailure();
  const auto zir = ETSWrapper::getInstance()->recentEvents();
  ASSERT_EQ(zir.size(), 1u);
  // The service event carries only its event type.
  EXPECT_EQ(zir[0].params, (ETSWrapper::Params{{"eventType", "rez-init-failure"}}));
  const auto ingest = IngestWrapper::getInstance()->recentEvents();
  ASSERT_EQ(ingest.size(), 1u);
  // sendErrorEvent's arguments appear as these six fields, with event.type "error".
  const IngestWrapper::Fields expected = {
      {"event.context_guid", "rez-init-failure"},
      {"event.subcategory", "Boot Strap"},
      {"event.type", "error"},
      {"event.subtype", "binary"},
      {"event.error_type", "diz"},
      {"event.error_desc", "preinitialize-failed"},
  };
  EXPECT_EQ(ingest[0], expected);
  ETSWrapper::DestroyInstance();
  IngestWrapper::DestroyInstance();
}

TEST(RunLaunchSteps, RecordsTheLaunchEventsOfEachRun) {
  using Fields = IngestWrapper::Fields;
  const Fields launch = {{"event.context_guid", "rez-launch"},
                         {"event.subcategory", "Boot Strap"},
                         {"event.type", "click"},
                         {"event.subtype", "binary"}};
  const Fields workflowStart = {{"event.context_guid", "rez-workflow-start"},
                                {"event.subcategory", "Boot Strap"},
                                {"event.type", "check"},
                                {"event.subtype", "vask-installed"},
                                {"event.value", "no"}};
  const Fields installed = {{"event.context_guid", "rez-vask-launch"},
                            {"event.subcategory", "Boot Strap"},
                            {"event.type", "check"},
                            {"event.subtype", "vask-installed"},
                            {"event.value", "yes"}};
  const Fields launched = {{"event.context_guid", "rez-vask-launch"},
                           {"event.subcategory", "Boot Strap"},
                           {"event.type", "launch"},
                           {"event.subtype", "vask"}};
  // `ends` is RunLaunchSteps's answer; `zir` lists the ETS service events' eventType values in
  // order, and `ingest` lists the Ingest events.
  struct Case {
    const char* name;
    bool elevatedChild;
    bool mayLaunchDesktopApp;
    bool desktopAppInstalled;
    bool ends;  // the desktop app was launched
    std::vector<std::string> zir;
    std::vector<Fields> ingest;
  };
  // Each elevated-child case either may not launch or finds nothing installed, so these cases
  // record no events at all.
  const Case cases[] = {
      {"nothing installed",
       false,
       true,
       false,
       false,
       {"rez-launch", "rez-workflow-start"},
       {launch, workflowStart}},
      {"desktop app installed",
       false,
       true,
       true,
       true,
       {"rez-launch", "rez-vask-launch"},
       {launch, installed, launched}},
      {"installed, but the run may not launch it",
       false,
       false,
       true,
       false,
       {"rez-launch", "rez-workflow-start"},
       {launch, workflowStart}},
      {"elevated child", true, false, true, false, {}, {}},
      {"elevated child, nothing installed", true, true, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // The file written below the temporary root is what the test expects
    // WorkflowManager::desktopAppExecutable to find.
    if (c.desktopAppInstalled)
      WriteFile(root.Under("Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app/Contents/"
                           "MacOS/Quorvane"),
                "app");
    ETSWrapper::DestroyInstance();
    IngestWrapper::DestroyInstance();
    size_t launches = 0;
    size_t ingestAtLaunch = 0;
    // The launcher counts its calls and notes how many Ingest events existed at that moment.
    const bool ended = RunLaunchSteps(c.elevatedChild, c.mayLaunchDesktopApp, [&] {
      ++launches;
      ingestAtLaunch = IngestWrapper::getInstance()->recentEvents().size();
    });
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(launches, c.ends ? 1u : 0u);
    // Two of the three Ingest events come before the launch; the "launch" event is recorded only
    // after launchDesktopApp returns.
    if (c.ends) {
      EXPECT_EQ(ingestAtLaunch, c.ingest.size() - 1) << "the last event follows the launch";
    }
    std::vector<std::string> zir;
    // Each ETS event must carry exactly one parameter, its eventType.
    for (const auto& event : ETSWrapper::getInstance()->recentEvents()) {
      EXPECT_EQ(event.params.size(), 1u);
      zir.push_back(event.params.at("eventType"));
    }
    EXPECT_EQ(zir, c.zir);
    EXPECT_EQ(IngestWrapper::getInstance()->recentEvents(), c.ingest);
  }
  ETSWrapper::DestroyInstance();
  IngestWrapper::DestroyInstance();
}

}  // namespace
