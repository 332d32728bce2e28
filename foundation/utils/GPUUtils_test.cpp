/*
 * Checks the three GPUUtils entry points. VideoMemoryText gets a table of memory texts.
 * ParseDisplaysReport gets property lists that Report builds from JSON items, in the shape the
 * display tool prints: an array holding one dictionary whose "_items" lists the GPUs.
 * GetGPUDetails is checked against a temporary root with and without the macOS tools installed.
 * Display builds each expected record from a GPU's facts plus the three display facts every record
 * carries.
 */
#include "foundation/utils/GPUUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

using Record = GPUUtils::Record;
using testing_support::TempRoot;

// The display report for the items of `itemsJson`, as the tool prints it.
std::string Report(const std::string& itemsJson) {
  // A parse failure only fails the expectation, so the report is still written, with a null
  // "_items".
  Json::Value items;
  EXPECT_TRUE(JsonUtils::Parse(itemsJson, items));
  Json::Value report(Json::objectValue);
  report["_items"] = items;
  Json::Value root(Json::arrayValue);
  root.append(report);
  return PropertyList::Write(root);
}

Record Display(const std::string& width, const std::string& height, const std::string& primary,
               const Record& gpu = {}) {
  // The record starts as a copy of the GPU's facts (model, memory), so two displays of one GPU
  // share them, as the first parse case expects.
  Record record = gpu;
  record["widthInPixels"] = width;
  record["heightInPixels"] = height;
  record["isPrimary"] = primary;
  return record;
}

TEST(GPUUtils, VideoMemoryText) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // "2 GB" is multiplied by 1000 and "512 KB" divided by 1000. Anything but exactly two parts
  // split at one blank gives "": no unit, empty text, a double blank, a third part.
  const Case cases[] = {
      {"2 GB", "2000"},       {"1536 MB", "1536"}, {"1.5 GB", "1.5000"},
      {"512 KB", "0.512000"}, {"2048", ""},        {"", ""},
      {"2  GB", ""},          {"2 GB x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GPUUtils::VideoMemoryText(c.text), c.expected);
  }
}

TEST(GPUUtils, RecordsOfADisplayReport) {
  const Record model = {{"gpuModelName", "Vega"}, {"vRAMInMB", "8000"}};
  struct Case {
    const char* name;
    std::string report;
    bool succeeds;
    std::vector<Record> expected;
  };
  // In the third case the empty model name adds no "gpuModelName", and "_spdisplays_vram" still
  // gives the memory. The empty dictionary and the string item add no record. A GPU with an empty
  // display list still adds one all-"0" record. Items that yield nothing still answer true; only
  // an empty item list, an unparsable text or a root that is no array answer false.
  const Case cases[] = {
      {"main display first, second display keeps its own facts",
       Report(R"([{"sppci_model": "Vega", "spdisplays_vram": "8 GB", "spdisplays_ndrvs": [
           {"_spdisplays_resolution": "2560 x 1600 @ 60 Hz", "spdisplays_main": "spdisplays_yes"},
           {"_spdisplays_resolution": "unknown"}]}])"),
       true,
       {Display("2560", "1600", "true", model), Display("0", "0", "false", model)}},
      {"main display second",
       Report(R"([{"spdisplays_ndrvs": [{"_spdisplays_resolution": "1920 x 1080"},
           {"_spdisplays_resolution": "1280 x 800", "spdisplays_main": "spdisplays_yes"}]}])"),
       true,
       {Display("1920", "1080", "false"), Display("1280", "800", "true")}},
      {"GPU without displays, memory from the second key",
       Report(R"([{"sppci_model": "", "_spdisplays_vram": "1536 MB"}, {}, "not a GPU",
                  {"sppci_model": "Iris", "spdisplays_ndrvs": []}])"),
       true,
       {Display("0", "0", "false", {{"vRAMInMB", "1536"}}),
        Display("0", "0", "false", {{"gpuModelName", "Iris"}})}},
      {"items that are no GPUs still answer true", Report(R"([{}, 7])"), true, {}},
      {"no items", Report("[]"), false, {}},
      {"not a property list", "<plist><array>", false, {}},
      {"root is no array", PropertyList::Write(Json::Value("text")), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> records;
    // The records are compared on failure too, so a failing parse must leave `records` empty.
    EXPECT_EQ(GPUUtils::ParseDisplaysReport(c.report, records), c.succeeds);
    EXPECT_EQ(records, c.expected);
  }
}

TEST(GPUUtils, DetailsFromTheSystemProfilerAndTheFacts) {
  TempRoot root;
  // The expected values are the ones written to the facts: OpenGL level 2, then two displays of
  // which the first is the main one.
  root.InstallMacOSTools();
  testing_support::WriteFacts(root, R"({"openGLVersion": 2, "displays": [
      {"width": 2880, "height": 1800}, {"width": 1024, "height": 768}]})");
  std::vector<Record> records;
  std::string openGL;
  ASSERT_TRUE(GPUUtils::GetGPUDetails(records, openGL));
  EXPECT_EQ(openGL, "2");
  // ASSERT_GE, not ASSERT_EQ: the test only needs the first two records, and this guards the
  // indexing below.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0]["widthInPixels"], "2880");
  EXPECT_EQ(records[0]["isPrimary"], "true");
  EXPECT_EQ(records[1]["heightInPixels"], "768");
  EXPECT_EQ(records[1]["isPrimary"], "false");
}

TEST(GPUUtils, NoToolKeepsTheOpenGLLevel) {
  TempRoot root;
  // Without InstallMacOSTools the tool cannot run. The call answers false, yet the OpenGL level
  // from the facts is still reported.
  testing_support::WriteFacts(root, R"({"openGLVersion": 0})");
  std::vector<Record> records;
  std::string openGL;
  EXPECT_FALSE(GPUUtils::GetGPUDetails(records, openGL));
  EXPECT_EQ(openGL, "0");
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace HardwareUtils
}  // namespace KIVOUtils
