#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <string>

#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "testing/TestFiles.h"

namespace testing_support {

// A bundle folder whose Contents/Info.plist holds `plist` (no file when empty).
inline void MakeBundle(const std::string& bundle, const std::string& plist) {
  std::filesystem::create_directories(bundle + "/Contents");
  if (!plist.empty()) WriteFile(bundle + "/Contents/Info.plist", plist);
}

// The XML property list of a JSON text.
inline std::string PlistOf(const std::string& json) {
  Json::Value value;
  EXPECT_TRUE(KIVOUtils::JsonUtils::Parse(json, value)) << json;
  return KIVOUtils::PropertyList::Write(value);
}

}  // namespace testing_support
