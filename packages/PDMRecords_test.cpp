/*
 * Checks the values a client sees in the request, progress and error records before any workflow
 * runs, what the error constructor sets, and which status bits the hold and end masks combine.
 */
#include <gtest/gtest.h>

#include "packages/PDMErrorStruct.h"
#include "packages/PDMInputStruct.h"
#include "packages/PDMProgressStruct.h"

namespace {

namespace pdm = oravo::PackageDownloadManager;

TEST(PDMRecords, DefaultsAreThoseAClientSeesBeforeAnythingRan) {
  const pdm::PDMProgressStruct progress;
  EXPECT_EQ(progress.percentage, -1);
  EXPECT_EQ(progress.assetSize, 0u);
  EXPECT_EQ(progress.status, pdm::PDM_STATUS_IDLE);
  // The literal 8 pins the idle value itself, because the status word is tested as bits.
  EXPECT_EQ(progress.status, 8);
  EXPECT_EQ(progress.extractionProgress, 0u);

  const pdm::PDMErrorStruct error;
  EXPECT_EQ(error.errorType, 0);
  EXPECT_TRUE(error.isRetryable);
  EXPECT_TRUE(error.errorCodes.empty());
  EXPECT_TRUE(error.downloadURL.empty());
  // The three-argument constructor sets type, retryability and codes only, so downloadURL stays
  // empty.
  const pdm::PDMErrorStruct raised(pdm::PDM_ERROR_INVALID_DATA, false, "P:-3");
  EXPECT_EQ(raised.errorType, -3);
  EXPECT_FALSE(raised.isRetryable);
  EXPECT_EQ(raised.errorCodes, "P:-3");
  EXPECT_TRUE(raised.downloadURL.empty());

  const pdm::PDMInputStruct input;
  EXPECT_EQ(input.operationType, pdm::PDM_OPERATION_SINGLE_FILE);
  EXPECT_TRUE(input.reservedFlag);
  EXPECT_TRUE(input.validateSignature);
  EXPECT_FALSE(input.sendUserAgent);
  EXPECT_EQ(input.intercept, nullptr);
  EXPECT_TRUE(input.cdnPath.empty() && input.initiatorURL.empty() && input.initiatorData.empty() &&
              input.operationURL.empty() && input.targetFileName.empty() &&
              input.extractionFolder.empty());
  // The embedded preferences start as a default DLEPrefStruct; segmentSize is the member compared.
  EXPECT_EQ(input.prefs.segmentSize, DLEPrefStruct().segmentSize);
}

TEST(PDMRecords, StatusMasksHoldAndEndTheManagerThread) {
  // 3 is PAUSED (1) | RETRYABLE_ERROR (2); 44 is FATAL_ERROR (4) | IDLE (8) | COMPLETE (32).
  EXPECT_EQ(pdm::kPDMHoldMask, 3);
  EXPECT_EQ(pdm::kPDMEndMask, 44);
}

}  // namespace
