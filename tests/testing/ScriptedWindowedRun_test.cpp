// The scripted stand-in for the page: a windowed run without windows.
#include "tests/testing/ScriptedWindowedRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/JsonUtils.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "ui/ViewMediatorUI.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FakeViewMediatorNeighbours;
using testing_support::RecordedAnalytics;
using testing_support::RunScriptedPage;
using testing_support::ScopedEnv;
using testing_support::TempRoot;
using testing_support::WriteFile;

// Plays the workflow: once started, it shows the welcome screen from a
// thread of its own; the state the page's answer sets ends the run.
class WorkflowOnItsThread : public FakeViewMediatorNeighbours {
 public:
  // Set after construction, because the mediator needs this object to be built first.
  ViewMediatorUI* mediator = nullptr;
  std::thread workflow;

  // Sends the welcome screen from a separate thread, so the mediator must carry it to the page's
  // main thread. The return value is the fake's configured answer.
  bool startWorkflow() override {
    FakeViewMediatorNeighbours::startWorkflow();
    workflow = std::thread(
        [this] { mediator->sendMessageToView("showWelcomeScreen", R"({"showSSOInfo":true})"); });
    return answers.workflowStarts;
  }
  void setState(uint32_t value) override {
    FakeViewMediatorNeighbours::setState(value);
    // Quitting here is what lets mainThread.run return inside RunScriptedPage.
    mediator->quit();
  }
};

// Each transcript line as "<sent|received> <name> <data>"; "initialize"
// without its data.
std::vector<std::string> TranscriptLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    Json::Value line;
    if (!KIVOUtils::JsonUtils::Parse(text, line)) {
      lines.push_back("malformed: " + text);
      continue;
    }
    // Any line without a "sent" member is treated as received.
    const char* direction = line.isMember("sent") ? "sent" : "received";
    const std::string name = line[direction].asString();
    // "initialize" drops its data, so the expected lines do not depend on it.
    lines.push_back(std::string(direction) + " " + name +
                    (name == "initialize" ? "" : " " + line["data"].asString()));
  }
  return lines;
}

TEST(RunScriptedPage, RunsTheScriptedPageUntilQuit) {
  TempRoot root;
  const std::string transcript = root.Under("transcript.jsonl");
  WriteFile(root.Under("page.json"), R"({"transcript": ")" + transcript + R"(",
    "answers": {"initialize": [{"name": "logMessage", "data": "page up"}],
                "showWelcomeScreen": [{"name": "welcomeContinueButtonClick", "data": ""}]}})");
  ScopedEnv script(testing_support::kPageScriptVariable, root.Under("page.json").c_str());
  RecordedAnalytics analytics;
  WorkflowOnItsThread app;
  // The test then expects the page's click answer to have moved this to START_SIGNIN_WORKFLOW.
  app.state = SHOWING_WELCOME_SCREEN;
  ViewMediatorUI windowed(app, 0, nullptr);
  app.mediator = &windowed;

  // Returns only after setState has called quit.
  EXPECT_EQ(RunScriptedPage(windowed), 0);
  ASSERT_TRUE(app.workflow.joinable());
  // The thread is joined before its effects on app are checked.
  app.workflow.join();
  EXPECT_EQ(app.state, static_cast<uint32_t>(START_SIGNIN_WORKFLOW));
  // documentReady and welcomeContinueButtonClick carry empty data, which leaves a trailing space
  // after the name.
  const std::vector<std::string> expected = {
      "sent documentReady ",
      "received initialize",
      "sent logMessage page up",
      "received showWelcomeScreen {\"showSSOInfo\":true}",
      "sent welcomeContinueButtonClick ",
  };
  EXPECT_EQ(TranscriptLines(transcript), expected);
}

// Without a workflow nothing would move the page on: the loop ends after
// "initialize" and the run fails.
TEST(RunScriptedPage, AWorkflowThatDoesNotStartFailsTheRun) {
  TempRoot root;
  const std::string transcript = root.Under("transcript.jsonl");
  WriteFile(root.Under("page.json"), R"({"transcript": ")" + transcript + R"("})");
  ScopedEnv script(testing_support::kPageScriptVariable, root.Under("page.json").c_str());
  FakeViewMediatorNeighbours app;
  // Makes startWorkflow report failure, so nothing ever sends the page a later message.
  app.answers.workflowStarts = false;
  ViewMediatorUI windowed(app, 0, nullptr);
  // The run ends without any quit, and the failed start makes it report failure.
  EXPECT_EQ(RunScriptedPage(windowed), kExitWindowedRunFailed);
  EXPECT_EQ(app.calls, std::vector<std::string>{"startWorkflow()"});
  const std::vector<std::string> expected = {"sent documentReady ", "received initialize"};
  EXPECT_EQ(TranscriptLines(transcript), expected);
}

// No page, or a page script that does not load: nothing runs and the run fails.
TEST(RunScriptedPage, WithoutAUsablePageScriptNothingRuns) {
  struct Case {
    const char* name;
    const char* script;  // null: no script file
    const char* expectedLine;
  };
  // Each expected line is only a prefix; the reason text after it is not checked.
  const Case cases[] = {
      {"script missing", nullptr, "50 ScriptedPage Failed to load page script ROOT/page.json: "},
      {"script not JSON",
       "{\"answers\": ", "50 ScriptedPage Failed to load page script ROOT/page.json: not JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // Replaces each ROOT with this case's temporary directory, which differs from case to case.
    auto rooted = [&root](std::string text) {
      for (size_t at; (at = text.find("ROOT")) != std::string::npos;)
        text.replace(at, 4, root.path());
      return text;
    };
    ScopedEnv script(testing_support::kPageScriptVariable, root.Under("page.json").c_str());
    // A null script leaves page.json absent, even though the variable names it.
    if (c.script != nullptr) WriteFile(root.Under("page.json"), c.script);
    FakeViewMediatorNeighbours app;
    ViewMediatorUI windowed(app, 0, nullptr);
    ComponentLogCapture log;
    EXPECT_EQ(RunScriptedPage(windowed), kExitWindowedRunFailed);
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0].rfind(rooted(c.expectedLine), 0), 0u) << log.texts()[0];
    // The load fails before the mediator is attached, so the fake app records no calls.
    EXPECT_TRUE(app.calls.empty());
  }
}

}  // namespace
