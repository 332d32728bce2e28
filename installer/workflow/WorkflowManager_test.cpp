/*
 * Tests the manager in four ways: the context's manager with its own neighbours, single steps
 * called directly against FakeWorkflowNeighbours, whole runs on the workflow thread, and two
 * managers that exchange packets through a loopback. The fakes record every call and packet and
 * answer from fields the test sets. A test therefore arranges facts and answers, sets a state, and
 * checks the calls, packets and shared fields that follow. Each factory moves the fake into its
 * manager, keeps a raw pointer to it, and gives the fake a pointer back so an overridden call can
 * write the state while a step runs.
 */
#include "installer/workflow/WorkflowManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installer/ApplicationContext.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "testing/TempRoot.h"
#include "testing/WaitUntil.h"

namespace {

using testing_support::TempRoot;

// The workflow thread takes a step every 50 ms; a run here takes a few steps.
constexpr std::chrono::seconds kRunBound{60};

class WorkflowManagerTest : public ::testing::Test {
 protected:
  // Destroying the singleton after each test gives the next test a fresh context and manager.
  void TearDown() override { ApplicationContext::destroyInstance(); }
};

// In the product the network check is not part of this build: the windowed
// run stops behind the network error instead of going on, and the context's
// terminate flag ends the thread.
TEST_F(WorkflowManagerTest, ProductWorkflowStopsBehindTheMissingNetworkCheck) {
  TempRoot root;
  ApplicationContext* context = ApplicationContext::getInstance();
  WorkflowManager* manager = context->getWorkflowManager();
  // The manager comes from the context rather than from MakeManager, so no fake neighbours are
  // involved.
  ASSERT_TRUE(manager->StartWorkflow());
  // The failure blocks the view first and writes its error text last.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !manager->getErrorText().empty(); },
                                         kRunBound, "the missing network check's error text"));
  // The run stays parked in CHECK_FOR_NETWORK with the view blocked until the flag is set.
  EXPECT_EQ(manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
  EXPECT_EQ(manager->getState(), CHECK_FOR_NETWORK);
  EXPECT_EQ(manager->getErrorText(), "P206");
  context->setTerminate();
  // The exit code is the block's error code, which this failure leaves at 0 even though an error
  // text is shown.
  EXPECT_EQ(manager->waitForWorkflowThread(), 0);
}

}  // namespace

namespace {

using testing_support::FakeWorkflowNeighbours;

// fake points into the object that manager owns, so it is valid only as long as manager is.
struct Harness {
  FakeWorkflowNeighbours* fake;
  std::unique_ptr<WorkflowManager> manager;
};

// process fills the facts before the manager exists, so the first step already reads them. The
// back pointer can only be set once the manager is built. Moving the harness out keeps both
// pointers valid, because the objects themselves do not move.
Harness MakeManager(void (*process)(WorkflowRunFacts&)) {
  auto fake = std::make_unique<FakeWorkflowNeighbours>();
  FakeWorkflowNeighbours* raw = fake.get();
  process(raw->facts);
  Harness harness{raw, std::make_unique<WorkflowManager>(std::move(fake))};
  raw->manager = harness.manager.get();
  return harness;
}

// Parent keeps the default facts. Child is both administrator and elevated child, so it skips
// parent states. Silent is administrator but not a child, so it skips neither kind and runs the
// whole machine alone.
void Parent(WorkflowRunFacts&) {}
void Child(WorkflowRunFacts& facts) {
  facts.administrator = true;
  facts.elevatedChild = true;
}
void Silent(WorkflowRunFacts& facts) {
  facts.silent = true;
  facts.administrator = true;
}

// A process skips the other process's states whole: nothing is called, the
// state stays, and a pending action waits for the process that performs it.
TEST(WorkflowManagerStep, EachProcessSkipsTheOtherProcessStates) {
  // The two flags mirror the two halves of the step's skip test for each process.
  struct Case {
    const char* name;
    void (*process)(WorkflowRunFacts&);
    bool skipsParentStates;
    bool skipsAdministratorStates;
  };
  const Case cases[] = {
      {"elevated child", Child, true, false},
      {"unelevated parent", Parent, false, true},
  };
  for (const Case& c : cases) {
    for (const auto& [value, name] : WorkflowStateNames()) {
      const auto state = static_cast<uint32_t>(value);
      const bool skipped = (c.skipsParentStates && IsParentState(state)) ||
                           (c.skipsAdministratorStates && IsAdministratorState(state));
      // Only skipped states are tried, because a performed state would call the fake.
      if (!skipped) continue;
      SCOPED_TRACE(std::string(c.name) + " in " + name);
      Harness h = MakeManager(c.process);
      h.manager->setState(state);
      // If the retry is still pending after the step, the page's action was not run either.
      h.manager->setCurrentUIAction(UI_ACTION_RETRY);
      h.manager->PerformStateOperations();
      EXPECT_EQ(h.manager->getState(), state);
      EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_RETRY);
      EXPECT_TRUE(h.fake->calls.empty());
      EXPECT_TRUE(h.fake->packets.empty());
    }
  }
}

TEST(WorkflowManagerStep, ChildHandsTheParentItsStateAndEnds) {
  Harness h = MakeManager(Child);
  h.manager->setState(POST_OQV_INSTALL_ADMIN);
  h.manager->PerformStateOperations();
  // The child performs POST_OQV_INSTALL_ADMIN itself. It sends one state packet that hands the
  // parent POST_OQV_INSTALL_PARENT with oqvProgress 100, then moves itself to TERMINATE_REZ.
  ASSERT_EQ(h.fake->packets.size(), 1u);
  WorkflowStateBlock sent;
  ASSERT_TRUE(WorkflowStateBlock::Decode(h.fake->packets[0].second, sent));
  EXPECT_EQ(sent.state, POST_OQV_INSTALL_PARENT);
  EXPECT_EQ(sent.oqvProgress, 100.0f);
  EXPECT_EQ(h.manager->getState(), TERMINATE_REZ);
}

// A block from the other process moves this one on and is not sent back.
TEST(WorkflowManagerStep, ReceivedBlockIsNotEchoed) {
  Harness sender = MakeManager(Child);
  Harness receiver = MakeManager(Parent);
  sender.manager->setState(POST_OQV_INSTALL_ADMIN);
  sender.manager->PerformStateOperations();
  // The packet is applied by hand here, doing the gateway's part.
  ASSERT_TRUE(receiver.manager->applyStateFromOtherProcess(sender.fake->packets[0].second));
  EXPECT_EQ(receiver.manager->getState(), POST_OQV_INSTALL_PARENT);
  receiver.manager->syncStateToOtherProcess();
  // The receiver's block now equals what it received, so its own sync has nothing to send.
  EXPECT_TRUE(receiver.fake->packets.empty());
  // A text that does not decode is refused and leaves the state unchanged.
  EXPECT_FALSE(receiver.manager->applyStateFromOtherProcess("not base64!"));
  EXPECT_EQ(receiver.manager->getState(), POST_OQV_INSTALL_PARENT);
}

TEST(WorkflowManagerStep, SignInRemembersProxyCredentialsOnlyWhenAsked) {
  // The step runs once without and once with remember. Only the second run writes ProxyUsername
  // and ProxyPassword, and both runs move on to SHOW_SURVEY_SCREEN.
  for (bool remember : {false, true}) {
    SCOPED_TRACE(remember);
    Harness h = MakeManager(Parent);
    h.fake->proxyUser = "proxy-user";
    h.fake->proxyPassword = "proxy-secret";
    h.fake->rememberProxy = remember;
    h.manager->setState(SIGNIN_COMPLETE);
    h.manager->PerformStateOperations();
    EXPECT_EQ(h.manager->getState(), SHOW_SURVEY_SCREEN);
    if (remember) {
      EXPECT_EQ(h.fake->preferences["ProxyUsername"], "proxy-user");
      EXPECT_EQ(h.fake->preferences["ProxyPassword"], "proxy-secret");
    } else {
      EXPECT_TRUE(h.fake->preferences.empty());
    }
  }
}

TEST(WorkflowManagerStep, RememberedCredentialsReachTheContextAndItsUsers) {
  Harness h = MakeManager(Parent);
  h.fake->answers.remembered = true;
  // With answers.remembered set, CHECK_FOR_PROXY copies the fake's stored credentials into
  // proxyUser and proxyPassword.
  h.manager->setState(CHECK_FOR_PROXY);
  h.manager->PerformStateOperations();
  EXPECT_EQ(h.fake->proxyUser, "stored-user");
  EXPECT_EQ(h.fake->proxyPassword, "stored-secret");
  EXPECT_EQ(h.manager->getState(), CHECK_FOR_NETWORK);
}

// The child's error is still on the page when the child goes: nobody can
// answer it any more, and the parent ends all the same. With the channel
// up, the parent waits for the child.
TEST(WorkflowManagerStep, ParentEndsBehindTheErrorOfAChildThatWentAway) {
  for (const bool channelUp : {true, false}) {
    SCOPED_TRACE(channelUp);
    Harness h = MakeManager(Parent);
    // The parent sits in one of the child's states, with the child's error blocking the view.
    h.fake->answers.channelUp = channelUp;
    h.manager->setState(DOWNLOAD_OQV_APPLICATION_XML);
    h.manager->setCurrentUIAction(UI_ACTION_BLOCKED);
    h.manager->PerformStateOperations();
    // Two steps are needed. With the channel down, the first step writes FATAL_ERROR_STATE and the
    // second performs it, ending in quitView. With the channel up, both steps are skipped and
    // nothing changes.
    h.manager->PerformStateOperations();
    if (channelUp) {
      EXPECT_EQ(h.manager->getState(), DOWNLOAD_OQV_APPLICATION_XML);
      EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
      EXPECT_FALSE(h.fake->terminate);
      continue;
    }
    EXPECT_EQ(h.manager->getState(), FATAL_ERROR_STATE);
    EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_NONE);
    EXPECT_EQ(h.manager->getErrorCode(), 1u);
    EXPECT_EQ(h.manager->getDetailText(), "OtherProcessInactive");
    EXPECT_TRUE(h.fake->terminate);
    ASSERT_FALSE(h.fake->calls.empty());
    EXPECT_EQ(h.fake->calls.back(), "quitView()");
  }
}

// A page that answers each screen before the step that showed it has
// returned, as a quick page on the main thread may.
class InstantPage : public FakeWorkflowNeighbours {
 public:
  // Each override records the call through the base class, then writes the state the page's answer
  // would set while the calling step is still running.
  void showWelcomeScreen(bool elevation, bool sso, bool pii) override {
    FakeWorkflowNeighbours::showWelcomeScreen(elevation, sso, pii);
    manager->setState(START_SIGNIN_WORKFLOW);
  }
  void startSignInView() override {
    FakeWorkflowNeighbours::startSignInView();
    manager->setState(SIGNIN_COMPLETE);
  }
  void showSurveyScreen(int result) override {
    FakeWorkflowNeighbours::showSurveyScreen(result);
    manager->setState(SURVEY_SCREEN_SHOWN);
  }
  void showPiiScreen() override {
    FakeWorkflowNeighbours::showPiiScreen();
    manager->setState(PII_SCREEN_SHOWN);
  }
  // An install thread that has already ended when its start returns.
  bool startInstallWorkflow() override {
    FakeWorkflowNeighbours::startInstallWorkflow();
    manager->setState(POST_OQV_INSTALL_ADMIN);
    return true;
  }
  // A hub app's products installed alongside, done before the start returns.
  bool startProductInstallWorkflow() override {
    FakeWorkflowNeighbours::startProductInstallWorkflow();
    // onAutoInstallsDone runs inside the start call, so the product-install case expects
    // LAUNCH_PRODUCT_AND_OQV as soon as INSTALL_PRODUCT's step returns.
    manager->onAutoInstallsDone();
    return true;
  }
};

TEST(WorkflowManagerStep, PageAnswerDuringTheStepThatShowedTheScreenIsKept) {
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t answered;
  };
  const Case cases[] = {
      {"welcome", SHOW_WELCOME_SCREEN, START_SIGNIN_WORKFLOW},
      {"sign-in view", START_SIGNIN_WORKFLOW, SIGNIN_COMPLETE},
      {"survey", SHOW_SURVEY_SCREEN, SURVEY_SCREEN_SHOWN},
      {"personal-data notice", SHOW_PII_SCREEN, PII_SCREEN_SHOWN},
      {"desktop-app install", INSTALL_OQV, POST_OQV_INSTALL_ADMIN},
      {"product install", INSTALL_PRODUCT, LAUNCH_PRODUCT_AND_OQV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = std::make_unique<InstantPage>();
    InstantPage& fake = *page;
    // Setting administrator keeps INSTALL_OQV from being skipped. A non-child performs the parent
    // states as well.
    fake.facts.administrator = true;
    fake.facts.userGuid = "web-user";
    fake.facts.surveyEnabled = true;
    fake.facts.piiEnabled = true;
    fake.answers.piiAccepted = false;
    // The manager owns the page, and the reference fake stays valid until manager goes out of
    // scope at the end of the iteration.
    WorkflowManager manager(std::move(page));
    fake.manager = &manager;
    manager.setState(c.start);
    manager.PerformStateOperations();
    // The state the page wrote during the step, not the step's waiting state, must be what
    // remains.
    EXPECT_EQ(manager.getState(), c.answered);
  }
}

// The process that installs asks for the install lock before each
// administrator state and performs none while another install holds it; it
// then reports the clear "another installer is running" error. The parent
// never asks.
TEST(WorkflowManagerStep, AdministratorStatesWaitForTheInstallLock) {
  // This is the fake's answer for a held lock: code 81 and the detail text checked below.
  const WorkflowCheckResult held{81, false, "BootsrapperLockAcquireFailed"};
  struct Case {
    const char* name;
    void (*process)(WorkflowRunFacts&);
    uint32_t state;
    bool lockHeld;
    uint32_t after;      // the state once the step ran
    int requests;        // install lock requests of the step
    const char* output;  // a silent run's line
  };
  // Example: the child in DOWNLOAD_AND_LOAD_KPM asks once; it moves to INSTALL_OQV when the lock
  // is free and stays put when it is held. A silent run with the lock held ends in TERMINATE_REZ
  // and prints the code 81 line. The rows with 0 requests never ask for the lock.
  const Case cases[] = {
      {"child, free", Child, DOWNLOAD_AND_LOAD_KPM, false, INSTALL_OQV, 1, ""},
      {"child, held", Child, DOWNLOAD_AND_LOAD_KPM, true, DOWNLOAD_AND_LOAD_KPM, 1, ""},
      {"silent run, held", Silent, DOWNLOAD_AND_LOAD_KPM, true, TERMINATE_REZ, 1,
       "Installation failed with error code: 81\n"},
      {"child, held, install", Child, INSTALL_OQV, true, INSTALL_OQV, 1, ""},
      {"parent state", Child, TERMINATE_REZ, true, TERMINATE_REZ, 0, ""},
      {"unelevated parent", Parent, ACQUIRE_LOCKS, true, CHECK_GENERAL_SYSTEM_REQUIREMENTS, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h = MakeManager(c.process);
    if (c.lockHeld) h.fake->answers.installLock = held;
    h.manager->setState(c.state);
    h.manager->PerformStateOperations();
    EXPECT_EQ(h.manager->getState(), c.after);
    EXPECT_EQ(h.fake->installLockRequests, c.requests);
    EXPECT_EQ(h.fake->standardOutput, c.output);
    // Only rows where a request met a held lock report a failure. A silent run reports through its
    // error code; any other run reports through a blocked view, the error text P81 and the alert
    // as its last call.
    if (c.requests == 0 || !c.lockHeld) continue;
    EXPECT_EQ(h.manager->getDetailText(), "BootsrapperLockAcquireFailed");
    if (c.process == Silent) {
      EXPECT_EQ(h.manager->getErrorCode(), 81u);
      continue;
    }
    EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
    EXPECT_EQ(h.manager->getErrorText(), "P81");
    ASSERT_FALSE(h.fake->calls.empty());
    EXPECT_EQ(h.fake->calls.back(), "showErrorAlert(InitErrorAnotherInstallerRunning,0,P81,,,,0)");
  }
}

TEST(WorkflowManagerStep, UnnamedStateDoesNothing) {
  // A state value outside performState's cases stays where it is and calls nothing, even in a
  // Silent process, which skips no state.
  Harness h = MakeManager(Silent);
  h.manager->setState(0x600);
  h.manager->PerformStateOperations();
  EXPECT_EQ(h.manager->getState(), 0x600u);
  EXPECT_TRUE(h.fake->calls.empty());
}

TEST(WorkflowManagerThread, SilentRunEndsByItselfWithTheExitCode) {
  struct Case {
    const char* name;
    uint32_t kpmError;
    const char* output;
    int exitCode;
  };
  const Case cases[] = {
      {"success", 0, "Installation successful.\n", 0},
      {"install library rejected", 72, "Installation failed with error code: 72\n", 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h = MakeManager(Silent);
    h.fake->answers.kpmError = c.kpmError;
    // The install thread's stand-in: it ends the desktop-app install at once.
    h.fake->answers.installStarts = true;
    ASSERT_TRUE(h.manager->StartWorkflow());
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
          // Each poll moves INSTALLING_OQV on to POST_OQV_INSTALL_ADMIN from the test thread,
          // while the steps run on the workflow thread.
          if (h.manager->getState() == INSTALLING_OQV) h.manager->setState(POST_OQV_INSTALL_ADMIN);
          return h.fake->terminate.load();
        },
        kRunBound, "the silent run to end by itself"));
    h.fake->terminate = true;  // ends a run that did not end by itself
    // The exit code is the block's error code: 0 on success, and the install library's 72 when it
    // is rejected.
    EXPECT_EQ(h.manager->waitForWorkflowThread(), c.exitCode);
    EXPECT_EQ(h.fake->standardOutput, c.output);
    // Silent is an administrator, so the first state, ACQUIRE_LOCKS, is performed, and its call is
    // the first the fake records.
    EXPECT_EQ(h.fake->calls.front(), "acquireLocks()");
  }
}

TEST(WorkflowManagerThread, StopFlagEndsTheThreadWithinOneStep) {
  Harness h = MakeManager(Parent);
  // testWorkflow makes the first state SHOW_WELCOME_SCREEN.
  h.fake->facts.testWorkflow = true;
  ASSERT_TRUE(h.manager->StartWorkflow());
  ASSERT_TRUE(h.manager->StartWorkflow()) << "a second start finds the thread running";
  EXPECT_TRUE(testing_support::WaitUntil([&] { return h.fake->factsReads >= 3; }, kRunBound,
                                         "three steps of the workflow thread"));
  // Parked in the waiting welcome screen: every step reads the facts once.
  h.fake->terminate = true;
  // The loop reads the flag before sleeping, so a step already past that check may read the facts
  // once more. The bound of 1 allows exactly that.
  const int readsAtStop = h.fake->factsReads;
  h.manager->joinThreads();
  EXPECT_LE(h.fake->factsReads - readsAtStop, 1);
  EXPECT_EQ(h.manager->getState(), SHOWING_WELCOME_SCREEN);
  // Several steps ran, yet the welcome screen was shown only once. After the first step the run
  // sits in a waiting state, which performs nothing.
  EXPECT_EQ(h.fake->calls, std::vector<std::string>{"showWelcomeScreen(0,0,0)"});
}

}  // namespace

namespace {

// Hands every packet to the peer manager's receiver, as the gateway's
// dispatcher does, and keeps it in `packets`.
class LoopbackNeighbours : public FakeWorkflowNeighbours {
 public:
  // This is set to the other manager after both are built, and each sent packet is applied to it
  // at once.
  WorkflowManager* peer = nullptr;
  int refused = 0;

  void sendPacket(int packetId, const std::string& text) override {
    FakeWorkflowNeighbours::sendPacket(packetId, text);
    const bool applied = packetId == WorkflowBlockExchange::kStatePacketId
                             ? peer->applyStateFromOtherProcess(text)
                             : peer->applyProgressFromOtherProcess(text);
    // Counts the packets the peer could not apply; the test expects none.
    if (!applied) ++refused;
  }
};

struct Process {
  LoopbackNeighbours* fake;
  std::unique_ptr<WorkflowManager> manager;
};

// The child gets administrator rights together with elevatedChild; the parent has neither.
Process MakeProcess(bool elevatedChild) {
  auto fake = std::make_unique<LoopbackNeighbours>();
  LoopbackNeighbours* raw = fake.get();
  raw->facts.administrator = elevatedChild;
  raw->facts.elevatedChild = elevatedChild;
  Process process{raw, std::make_unique<WorkflowManager>(std::move(fake))};
  raw->manager = process.manager.get();
  return process;
}

// Every shared field a manager shows, as one comparable line.
std::string Shared(WorkflowManager& m) {
  return "state=" + std::to_string(m.getState()) +
         " screen=" + std::to_string(m.getCurrentScreen()) +
         " action=" + std::to_string(m.getCurrentUIAction()) +
         " sub=" + std::to_string(m.getSubState()) + " code=" + std::to_string(m.getErrorCode()) +
         " retry=" + std::to_string(m.getErrorRetry()) + " error=" + m.getErrorText() +
         " detail=" + m.getDetailText() + " oqv=" + std::to_string(m.getOqvProgress()) +
         " overall=" + std::to_string(m.getOverallProgress());
}

// Counting starts at index `from`, so each row sees only the packets its own change sent.
size_t Sent(const LoopbackNeighbours& fake, size_t from, int packetId) {
  size_t count = 0;
  for (size_t i = from; i < fake.packets.size(); ++i)
    if (fake.packets[i].first == packetId) ++count;
  return count;
}

void Step(WorkflowManager& m) { m.PerformStateOperations(); }

// A parent and an elevated child joined by a loopback gateway, driven as the
// page, the install threads and the workflow steps drive them. After every
// row the other process syncs too and must find nothing to send: a received
// block is never echoed.
TEST(WorkflowManagerLoopback, BlocksTravelOnlyOnComparedChangesAndAreNeverEchoed) {
  enum Writer { kParent, kChild };
  // statePackets and progressPackets are what the writer sends during the row. sidesAgree is false
  // where the change stays in the writer's process.
  struct Row {
    const char* name;
    Writer writer;
    std::function<void(WorkflowManager&)> change;
    // The page-message handler or the view's progress update syncs after its write.
    bool handlerSyncs;
    size_t statePackets;
    size_t progressPackets;
    bool sidesAgree;
  };
  const Row rows[] = {
      {"page shows the main screen", kParent,
       [](WorkflowManager& m) { m.setCurrentScreen(MAIN_SCREEN); }, true, 1, 0, true},
      {"the same screen again", kParent,
       [](WorkflowManager& m) { m.setCurrentScreen(MAIN_SCREEN); }, true, 0, 0, true},
      {"child writes the screen it received", kChild,
       [](WorkflowManager& m) { m.setCurrentScreen(MAIN_SCREEN); }, true, 0, 0, true},
      {"page accepts the notice", kParent, [](WorkflowManager& m) { m.setState(PII_SCREEN_SHOWN); },
       true, 1, 0, true},
      {"parent step moves on without a send", kParent, Step, false, 0, 0, false},
      {"parent step hands the download over", kParent, Step, false, 1, 0, true},
      {"parent step skips the child's state", kParent, Step, false, 0, 0, true},
      {"detail text alone stays home", kChild,
       [](WorkflowManager& m) { m.setErrorText("DepWorkflowKNAR"); }, true, 0, 0, false},
      {"child step carries detail and desktop-app progress", kChild, Step, false, 1, 0, true},
      {"view progress", kParent, [](WorkflowManager& m) { m.setProgress(3, 5, 10); }, true, 0, 1,
       true},
      {"the same progress again", kParent, [](WorkflowManager& m) { m.setProgress(3, 5, 10); },
       true, 0, 0, true},
      {"only the minutes change", kParent, [](WorkflowManager& m) { m.setProgress(2, 5, 10); },
       true, 0, 1, true},
      {"child step loads the install library", kChild, Step, false, 1, 0, true},
      {"child step starts the install", kChild, Step, false, 1, 0, true},
      {"child step while installing", kChild, Step, false, 0, 0, true},
      {"install thread reports a failure", kChild,
       [](WorkflowManager& m) { m.onInstallFailed(72, true); }, false, 1, 0, true},
      {"blocked child step", kChild, Step, false, 0, 0, true},
      {"user retries", kParent, [](WorkflowManager& m) { m.setCurrentUIAction(UI_ACTION_RETRY); },
       true, 1, 0, true},
      {"child takes the retry in a waiting state", kChild, Step, false, 0, 0, false},
      {"install callback starts the download again", kChild,
       [](WorkflowManager& m) { m.setSubState(1); }, true, 1, 0, true},
      {"user closes the window", kParent,
       [](WorkflowManager& m) { m.setCurrentUIAction(UI_ACTION_CLOSE_REQUESTED); }, true, 1, 0,
       true},
      {"child asks for confirmation", kChild, Step, false, 1, 0, true},
      {"user declines", kParent,
       [](WorkflowManager& m) { m.setCurrentUIAction(UI_ACTION_QUIT_DECLINED); }, true, 1, 0, true},
      {"child goes on", kChild, Step, false, 1, 0, true},
      {"page takes over the close button", kParent,
       [](WorkflowManager& m) { m.setCloseButtonOverride(true); }, true, 1, 0, true},
      {"the same flag again", kParent, [](WorkflowManager& m) { m.setCloseButtonOverride(true); },
       true, 0, 0, true},
      {"quit confirmed flag", kParent, [](WorkflowManager& m) { m.setQuitConfirmed(true); }, true,
       1, 0, true},
  };
  // The peers are wired once both managers exist and before any row sends.
  Process parent = MakeProcess(false);
  Process child = MakeProcess(true);
  parent.fake->peer = child.manager.get();
  child.fake->peer = parent.manager.get();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Process& writer = row.writer == kParent ? parent : child;
    Process& reader = row.writer == kParent ? child : parent;
    const size_t writerBefore = writer.fake->packets.size();
    const size_t readerBefore = reader.fake->packets.size();
    row.change(*writer.manager);
    // Rows whose change comes from a page-message handler or the view sync the way that code does.
    // Steps and the install thread's report send on their own.
    if (row.handlerSyncs) {
      writer.manager->syncStateToOtherProcess();
      writer.manager->syncProgressToOtherProcess();
    }
    // The reader has just applied whatever the writer sent, so its own sync must find nothing new.
    reader.manager->syncStateToOtherProcess();
    reader.manager->syncProgressToOtherProcess();
    EXPECT_EQ(Sent(*writer.fake, writerBefore, WorkflowBlockExchange::kStatePacketId),
              row.statePackets);
    EXPECT_EQ(Sent(*writer.fake, writerBefore, WorkflowBlockExchange::kProgressPacketId),
              row.progressPackets);
    EXPECT_EQ(reader.fake->packets.size(), readerBefore) << "echoed";
    // Example: after "detail text alone stays home", the child's detail differs from the parent's.
    // The next child step sends it along with the progress, and the sides agree again.
    if (row.sidesAgree)
      EXPECT_EQ(Shared(*reader.manager), Shared(*writer.manager));
    else
      EXPECT_NE(Shared(*reader.manager), Shared(*writer.manager));
  }
  // No packet in the whole run was refused by its peer.
  EXPECT_EQ(parent.fake->refused + child.fake->refused, 0);
  // The end values show fields crossing both ways: the child's detail text and oqv progress
  // reached the parent, and the parent's overall progress reached the child.
  EXPECT_EQ(parent.manager->getState(), INSTALLING_OQV);
  EXPECT_EQ(parent.manager->getDetailText(), "DepWorkflowKNAR");
  EXPECT_EQ(parent.manager->getOqvProgress(), 5.0f);
  EXPECT_EQ(child.manager->getOverallProgress(), 10);
  EXPECT_EQ(child.manager->getSubState(), 3u);
}

}  // namespace
