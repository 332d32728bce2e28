/*
 * Checks the state list each operation type produces. Also checks that the state executor runs the
 * state at its position on every call until it is moved on, and reports the end once moved past
 * the list.
 */
#include "packages/PDMWorkflowGenerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/AssetDownloadManager.h"
#include "packages/PDMState.h"
#include "packages/StateExecutor.h"

namespace {

using namespace oravo::PackageDownloadManager;

// Keeps the states it is asked to run.
class StateLog : public WorkflowManagerBase {
 public:
  // Records the state and returns 0 without moving the executor, so the position changes only
  // through explicit moves.
  int execute(int state, void*) override {
    states.push_back(state);
    return 0;
  }
  std::vector<int> states;
};

// Fills manifest URL, manifest text and folder so that every operation type initialises, then
// returns the list generated for the requested type.
std::vector<int32_t> ListOf(int32_t type) {
  AssetDownloadManager manager;
  PDMInputStruct input;
  input.operationType = type;
  input.initiatorURL = "https://h/m.xml";
  input.initiatorData = "<manifest/>";
  input.operationURL = "/d";
  EXPECT_EQ(manager.initialize(input), 0);
  PDMWorkflowGenerator generator;
  EXPECT_TRUE(generator.generateWorkflow(&manager));
  return generator.getStateMachineForExecution();
}

TEST(PDMWorkflowGeneratorTest, EachOperationTypeHasItsStateList) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<int32_t> states;
  };
  const Case cases[] = {
      {"full package", 0, {0, 1, 2, 3, 6, 9, 10}},
      {"single file", 1, {6, 8, 10}},
      {"manifest data", 2, {1, 2, 3, 4, 6, 9, 10}},
      {"overlapped extraction", 3, {1, 2, 3, 4, 5, 6, 7, 9, 10}},
      {"unknown", 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListOf(c.type), c.states);
  }
  PDMWorkflowGenerator generator;
  EXPECT_FALSE(generator.generateWorkflow(nullptr));
}

TEST(StateExecutorTest, RunsTheStateAtItsPositionUntilMovedAndEndsPastTheList) {
  AssetDownloadManager manager;
  PDMInputStruct input;
  input.initiatorURL = "https://h/f";
  input.operationURL = "/d";
  ASSERT_EQ(manager.initialize(input), 0);
  PDMWorkflowGenerator generator;
  ASSERT_TRUE(generator.generateWorkflow(&manager));
  StateExecutor executor(&generator);
  StateLog log;
  // Called with no workflow manager, execute still returns 0 and the position stays at the first
  // state.
  EXPECT_EQ(executor.execute(nullptr, nullptr), 0);
  int state = -1;
  EXPECT_EQ(executor.getCurrentState(state), 0);
  EXPECT_EQ(state, DOWNLOAD_ASSET_BITS);
  EXPECT_EQ(executor.execute(&log, nullptr), 0);
  EXPECT_EQ(executor.execute(&log, nullptr), 0);  // not advanced: the same state again
  // Three moves carry the position past the end of the three-state single-file list, so the next
  // execute returns 1 and getCurrentState returns 1 without writing `state`.
  for (int i = 0; i < 3; ++i) executor.moveToNextStateForOutput(99);
  EXPECT_EQ(executor.execute(&log, nullptr), 1);
  state = -1;
  EXPECT_EQ(executor.getCurrentState(state), 1);
  EXPECT_EQ(state, -1);
  // Only the two runs before the moves were logged; the call past the list did not reach the
  // workflow manager.
  EXPECT_EQ(log.states, (std::vector<int>{DOWNLOAD_ASSET_BITS, DOWNLOAD_ASSET_BITS}));
}

}  // namespace
