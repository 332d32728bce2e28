/*
 * Tests ActionFactory through what it returns and what it logs. The fixture routes LoggerBridge to
 * a RecordingLogger for each test and detaches it afterwards. The tests cover a full extract
 * element, a set of refused elements with the first line each one logs, and an extract action run
 * on a file that is not an archive.
 */
#include "packages/ActionFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/BinaryAsset.h"

namespace {

using oravo::PackageDownloadManager::ActionFactory;
using oravo::PackageDownloadManager::BinaryAsset;

class ActionFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { LoggerBridge::GetInstance()->setLoggerInfo(&log_); }
  void TearDown() override { LoggerBridge::GetInstance()->setLoggerInfo(nullptr); }
  testing_support::RecordingLogger log_;
};

// "7abc" reads as 7. The data node without a key is dropped, the key without a value maps to "",
// both "k" pairs are kept, and the unknown type element is ignored.
TEST_F(ActionFactoryTest, MakesExtractActionsWithTheirData) {
  const auto action = ActionFactory().create(
      "<action><name>extract</name><type>whatever</type><sequence_no>7abc</sequence_no>"
      "<action_data>"
      "<data><key>k</key><value>first</value></data>"
      "<data><value>no key</value></data>"
      "<data><key>k</key><value>second</value></data>"
      "<data><key>empty</key></data>"
      "</action_data></action>");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->getActionType(), oravo::PackageDownloadManager::ACTION_TYPE_EXTRACT);
  EXPECT_EQ(action->getSequenceNumber(), 7u);
  EXPECT_EQ(action->getExitCode(), 0);
  // The multimap sorts "empty" before "k" and keeps equal keys in document order.
  const std::multimap<std::string, std::string> expected = {
      {"empty", ""}, {"k", "first"}, {"k", "second"}};
  EXPECT_EQ(action->getActionData(), expected);
}

TEST_F(ActionFactoryTest, RefusesUnusableElements) {
  struct Case {
    const char* name;
    const char* xml;
    const char* logged;  // nullptr: nothing is logged
  };
  const Case cases[] = {
      {"not XML", "<action>", nullptr},
      {"no name", "<action><sequence_no>1</sequence_no></action>", nullptr},
      {"capital name", "<action><name>Extract</name><sequence_no>1</sequence_no></action>",
       "The action name Extract does not correspond to any action type"},
      {"no number", "<action><name>extract</name></action>",
       "Sequence number could not be determined for action"},
      {"number zero", "<action><name>extract</name><sequence_no>0</sequence_no></action>",
       "Invalid sequence number specified for action"},
      {"number not decimal", "<action><name>extract</name><sequence_no>x1</sequence_no></action>",
       "Invalid sequence number specified for action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The logger keeps lines across cases, so only the lines this case adds are checked.
    const size_t before = log_.Lines().size();
    EXPECT_EQ(ActionFactory().create(c.xml), nullptr);
    const auto lines = log_.Lines();
    if (c.logged == nullptr) {
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    ASSERT_GT(lines.size(), before);
    // Only the first new line is compared. For example, the factory's own warning follows the
    // action's warning for a bad number.
    EXPECT_EQ(lines[before].message, c.logged);
  }
}

TEST_F(ActionFactoryTest, ExtractingAPlainFileFails) {
  const auto action =
      ActionFactory().create("<action><name>extract</name><sequence_no>1</sequence_no></action>");
  ASSERT_NE(action, nullptr);
  BinaryAsset plain;
  plain.setAssetRequiredPaths("/nonexistent/file", "/nonexistent/folder");
  EXPECT_EQ(action->execute(&plain), 2);
  // A null asset also makes execute report failure.
  EXPECT_EQ(action->execute(nullptr), 2);
}

}  // namespace
