/*
 * Tests the request checks in initialize, the weighted progress notifications, the error
 * notification, which folder the destructor deletes, and file-name extraction. ProgressIntercept
 * records the percentages and error types it receives, so tests can compare the exact sequence a
 * client would see.
 */
#include "packages/AssetGlobalData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "packages/PDMState.h"
#include "testing/TempRoot.h"

namespace {

using namespace oravo::PackageDownloadManager;

// Keeps the percentages of the progress notifications.
class ProgressIntercept : public IPdmIntercept {
 public:
  // A progress payload is recorded only when its size matches PDMProgressStruct.
  int execute(const PDMInterceptType& type, const void* data, unsigned size) override {
    if (type == PDM_INTERCEPT_PROGRESS && size == sizeof(PDMProgressStruct))
      percentages.push_back(static_cast<const PDMProgressStruct*>(data)->percentage);
    if (type == PDM_INTERCEPT_ERROR)
      errors.push_back(static_cast<const PDMErrorStruct*>(data)->errorType);
    return 0;
  }
  std::vector<int32_t> percentages;
  std::vector<int32_t> errors;
};

// A request that passes validation for every operation type: it has an initiator URL, initiator
// data and an operation URL.
PDMInputStruct Request(int32_t type) {
  PDMInputStruct input;
  input.operationType = type;
  input.initiatorURL = "https://packages.test/p/manifest.xml";
  input.initiatorData = "<manifest/>";
  input.operationURL = "/somewhere";
  return input;
}

TEST(AssetGlobalDataTest, RequestsAreValidatedBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    int32_t type;
    std::string initiatorURL, operationURL, initiatorData;
    int expected;
  };
  // Type 7 is accepted because it has an initiator URL, and only the manifest-data types need
  // initiator data.
  const Case cases[] = {
      {"full package", PDM_OPERATION_FULL_PACKAGE, "https://x/m.xml", "/d", "", 0},
      {"no initiator URL", PDM_OPERATION_SINGLE_FILE, "", "/d", "", -10},
      {"no operation URL", PDM_OPERATION_SINGLE_FILE, "https://x/f", "", "", -10},
      {"manifest data without data", PDM_OPERATION_MANIFEST_DATA, "", "/d", "", -10},
      {"manifest data without URL", PDM_OPERATION_MANIFEST_DATA, "", "/d", "<manifest/>", 0},
      {"overlapped without data", PDM_OPERATION_OVERLAPPED_EXTRACTION, "x", "/d", "", -10},
      {"unknown type", 7, "x", "/d", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssetGlobalData data;
    PDMInputStruct input;
    input.operationType = c.type;
    input.initiatorURL = c.initiatorURL;
    input.operationURL = c.operationURL;
    input.initiatorData = c.initiatorData;
    input.prefs.segmentSize = 0x10000;
    EXPECT_EQ(data.initialize(input), c.expected);
    EXPECT_EQ(data.IsDataInitialized(), c.expected == 0);
    // A refused request leaves the default one.
    EXPECT_EQ(data.request().operationType, c.expected == 0 ? c.type : PDM_OPERATION_SINGLE_FILE);
    // The default segment size 0x200000 shows that the refused request was not copied in.
    EXPECT_EQ(data.request().prefs.segmentSize, c.expected == 0 ? 0x10000u : 0x200000u);
  }
}

TEST(AssetGlobalDataTest, ProgressIsWeightedByStateAndNeverFalls) {
  struct Step {
    int state;
    int percent;
    bool completed;
  };
  struct Case {
    const char* name;
    int32_t type;
    std::vector<Step> steps;
    std::vector<int32_t> told;  // the percentages notified, in order
  };
  // Single file: bits at 50 tells 50, 40 is silent, completion tells 100, and the signature state
  // has no weight, so 100 is not repeated. Manifest data: validation tells 5, bits completed
  // reaches 100, and execute adds nothing.
  const Case cases[] = {
      {"single file",
       PDM_OPERATION_SINGLE_FILE,
       {{DOWNLOAD_ASSET_BITS, 50, false},
        {DOWNLOAD_ASSET_BITS, 40, false},
        {DOWNLOAD_ASSET_BITS, 100, true},
        {VALIDATE_ASSET_SIGNATURE, 100, true}},
       {50, 100}},
      {"full package",
       PDM_OPERATION_FULL_PACKAGE,
       {{DOWNLOAD_ASSET_MANIFEST, 100, true},
        {PARSE_ASSET_MANIFEST, 100, true},
        {DOWNLOAD_ASSET_VALIDATION, 100, true},
        {DOWNLOAD_ASSET_BITS, 50, false},
        {DOWNLOAD_ASSET_BITS, 100, true},
        {EXECUTE_ASSET, 100, true}},
       {5, 10, 45, 80, 100}},
      {"manifest data",
       PDM_OPERATION_MANIFEST_DATA,
       {{DOWNLOAD_ASSET_VALIDATION, 100, true},
        {DOWNLOAD_ASSET_BITS, 100, true},
        {EXECUTE_ASSET, 100, true}},
       {5, 100}},
      // A state without weight still lifts the initial -1 to 0.
      {"unknown type", 7, {{DOWNLOAD_ASSET_BITS, 100, true}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressIntercept intercept;
    PDMInputStruct input = Request(c.type);
    input.intercept = &intercept;
    AssetGlobalData data;
    ASSERT_EQ(data.initialize(input), 0);
    for (const Step& step : c.steps)
      data.updateProgressForState(step.state, step.percent, step.completed);
    EXPECT_EQ(intercept.percentages, c.told);
    // With no notification the percentage stays at its starting value of -1.
    EXPECT_EQ(data.progress().percentage, c.told.empty() ? -1 : c.told.back());
  }
}

TEST(AssetGlobalDataTest, NotificationsCarryTheManagersOwnRecords) {
  ProgressIntercept intercept;
  PDMInputStruct input = Request(PDM_OPERATION_SINGLE_FILE);
  input.intercept = &intercept;
  AssetGlobalData data;
  ASSERT_EQ(data.initialize(input), 0);
  data.error() = PDMErrorStruct(PDM_ERROR_NETWORK_UNAVAILABLE, true, "P:-50");
  data.callIntercept(PDM_INTERCEPT_ERROR);
  // Type 5 is neither error nor progress, so only the one error is recorded.
  data.callIntercept(static_cast<PDMInterceptType>(5));
  EXPECT_EQ(intercept.errors, std::vector<int32_t>{PDM_ERROR_NETWORK_UNAVAILABLE});
}

TEST(AssetGlobalDataTest, OnlyTheFolderTheWorkflowMadeIsDeleted) {
  testing_support::TempRoot root;
  const std::string made = root.Under("made"), given = root.Under("given");
  std::filesystem::create_directories(made + "/inner");
  std::filesystem::create_directories(given);
  struct Case {
    const char* name;
    int32_t type;
    std::string temporary;
    bool madeRemains;
  };
  const Case cases[] = {
      {"type 1 keeps everything", PDM_OPERATION_SINGLE_FILE, made, true},
      // No folder was made (its start failed): nothing is deleted, not even
      // the current folder an empty name would stand for.
      {"type 0 that made none", PDM_OPERATION_FULL_PACKAGE, "", true},
      {"type 0 deletes its own", PDM_OPERATION_FULL_PACKAGE, made, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      AssetGlobalData data;
      PDMInputStruct input = Request(c.type);
      // The operation URL and folder point at `given`, to show the destructor leaves them alone.
      input.operationURL = given;
      ASSERT_EQ(data.initialize(input), 0);
      data.operationFolder = given;
      data.setTemporaryFolder(c.temporary);
    }
    // The inner scope has ended, so the destructor has already run when these checks read the
    // disk.
    EXPECT_EQ(std::filesystem::exists(made), c.madeRemains);
    EXPECT_TRUE(std::filesystem::exists(given));
  }
}

TEST(AssetGlobalDataTest, FileNameIsTheLastPathComponent) {
  struct Case {
    const char* url;
    const char* name;
  };
  for (const Case& c :
       {Case{"https://h/a/b.zip", "b.zip"}, Case{"plain", "plain"}, Case{"https://h/a/", ""}}) {
    SCOPED_TRACE(c.url);
    std::string name = "x";
    AssetGlobalData::getFileNameFromURL(c.url, name);
    // A trailing slash yields an empty name, which overwrites the "x" set before the call.
    EXPECT_EQ(name, c.name);
  }
}

}  // namespace
