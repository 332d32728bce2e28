#include "ui/ViewMediatorUI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "ui/MainThread.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FakeViewMediatorNeighbours;
using testing_support::RecordedAnalytics;
using testing_support::TempRoot;
using testing_support::WriteFile;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// "{"Hello": {"message": "Hi"}}" as UTF-16 with a byte-order mark.
std::string Utf16Dictionary(bool bigEndian) {
  const std::string text = "{\"Hello\": {\"message\": \"H\xC3\xA9\"}}";
  std::string bytes = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (const char c : text) {
    if (c == '\xC3') continue;
    const char unit = c == '\xA9' ? '\xE9' : c;  // "é" is U+00E9
    bytes += bigEndian ? std::string{'\0', unit} : std::string{unit, '\0'};
  }
  return bytes;
}

TEST(LoadLocalizedDictionary, LoadsTheLocaleOrFallsBackToEnglish) {
  struct Case {
    const char* name;
    const char* locale;
    std::vector<std::pair<std::string, std::string>> files;
    const char* expectedLocale;
    const char* key;
    const char* expectedText;
  };
  const std::string english = R"({"Continue": {"message": "Continue"}})";
  const std::string french = R"({"Continue": {"message": "Continuer"}})";
  const Case cases[] = {
      {"own locale",
       "fr_FR",
       {{"en_US.json", english}, {"fr_FR.json", french}},
       "fr_FR",
       "continue",
       "Continuer"},
      {"missing locale", "de_DE", {{"en_US.json", english}}, "en_US", "Continue", "Continue"},
      {"nothing at all", "de_DE", {}, "en_US", "Continue", ""},
      {"no path escape", "../en_US", {{"en_US.json", english}}, "en_US", "Continue", "Continue"},
      {"not an object", "fr_FR", {{"fr_FR.json", "[1, 2]"}}, "fr_FR", "Continue", ""},
      {"malformed", "fr_FR", {{"fr_FR.json", "{\"Continue\": "}}, "fr_FR", "Continue", ""},
      {"entry without text",
       "fr_FR",
       {{"fr_FR.json", R"({"Continue": {"message": 3}})"}},
       "fr_FR",
       "Continue",
       ""},
      {"UTF-16 little-endian",
       "fr_FR",
       {{"fr_FR.json", Utf16Dictionary(false)}},
       "fr_FR",
       "Hello",
       "H\xC3\xA9"},
      {"UTF-16 big-endian",
       "fr_FR",
       {{"fr_FR.json", Utf16Dictionary(true)}},
       "fr_FR",
       "Hello",
       "H\xC3\xA9"},
      {"UTF-8 with mark",
       "fr_FR",
       {{"fr_FR.json", "\xEF\xBB\xBF" + french}},
       "fr_FR",
       "Continue",
       "Continuer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string folder = root.Under("Dictionary");
    std::filesystem::create_directory(folder);
    for (const auto& file : c.files) Write(folder + "/" + file.first, file.second);
    FakeViewMediatorNeighbours app;
    ViewMediatorUI mediator(app, 0, nullptr);
    std::string locale = c.locale;
    LoadLocalizedDictionaryFromFolder(mediator, locale, folder);
    EXPECT_EQ(locale, c.expectedLocale);
    EXPECT_EQ(mediator.getLocalizedString(c.key), c.expectedText);
    // The text is kept as UTF-8 JSON; nothing of a file that is no dictionary.
    const std::string& text = mediator.dictionaryText();
    EXPECT_TRUE(text.empty() || text.front() == '{') << text;
  }
}

// A page on the test's own thread that records what reaches it.
struct RecordedPage {
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::thread::id> threads;
  ViewMediatorUI::PageFunction function() {
    return [this](const std::string& name, const std::string& data) {
      messages.emplace_back(name, data);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& message : messages) names.push_back(message.first);
    return names;
  }
};

TEST(ViewMediatorUI, PageMessagesAreRoutedByStateAndProcess) {
  // kParentOnly: handled here like kHandled, in every state, because its work
  // needs the user's own process.
  enum Route { kRelayed, kHandled, kParentOnly, kDocumentReady, kLogged };
  struct Case {
    const char* name;
    const char* message;
    const char* data;
    uint32_t state;
    bool administrator;
    Route expected;
  };
  const Case cases[] = {
      {"elevated state, not administrator", "retryClicked", "", INSTALL_OQV, false, kRelayed},
      {"elevated waiting state", "cancelButtonClicked", "", INSTALLING_OQV, false, kRelayed},
      {"unknown name is relayed too", "somethingNew", "x", DOWNLOAD_AND_LOAD_KPM, false, kRelayed},
      {"data goes along", "proxyAlertLoginButtonClicked", R"({"userName":"u"})", INSTALL_OQV, false,
       kRelayed},
      {"elevated state, administrator", "retryClicked", "", INSTALL_OQV, true, kHandled},
      {"parent state", "retryClicked", "", SHOW_MAIN_SCREEN, false, kHandled},
      {"parent waiting state", "welcomeContinueButtonClick", "", SHOWING_WELCOME_SCREEN, false,
       kHandled},
      {"opens the user's file", "openFileURL", "/Users/u/readme.txt", INSTALL_OQV, false,
       kParentOnly},
      {"opens the user's browser", "piiContinueButtonClicked", "", INSTALL_OQV, false, kParentOnly},
      {"runs the chooser on the window", "locationChangeClicked", R"({"alertTitle":"t"})",
       INSTALL_OQV, false, kParentOnly},
      {"parent-only in a parent state", "openFileURL", "/Users/u/a.txt", SHOW_MAIN_SCREEN, false,
       kParentOnly},
      {"link", "openurl", "https://site.example/", INSTALL_OQV, false, kHandled},
      {"browser link", "openUrlInBrowser", "", INSTALL_OQV, false, kHandled},
      {"search link", "searchMirelInBrowser", "", INSTALL_OQV, false, kHandled},
      {"SMS", "sendSMS", "", INSTALL_OQV, false, kHandled},
      {"carousel button", "learnMoreClicked", "", INSTALL_OQV, false, kHandled},
      {"carousel card", "carouselCardDisplayed", "", INSTALL_OQV, false, kHandled},
      {"carousel dot", "carouselDotClicked", "", INSTALL_OQV, false, kHandled},
      {"page ready in an elevated state", "documentReady", "", INSTALL_OQV, false, kDocumentReady},
      {"page log in an elevated state", "logMessage", "50% of %s done", INSTALL_OQV, false,
       kLogged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedAnalytics analytics;
    FakeViewMediatorNeighbours app;
    app.state = c.state;
    app.answers.administrator = c.administrator;
    ViewMediatorUI windowed(app, 0, nullptr);
    ComponentLogCapture log;
    windowed.receiveMessageFromView(c.message, c.data);
    const bool handled = log.levelOf(std::string("Processing message from view: ") + c.message +
                                     " data:" + c.data) == kivo::TRACE;
    const auto relays = std::count_if(app.calls.begin(), app.calls.end(), [](const auto& call) {
      return call.rfind("relayToOtherProcess(", 0) == 0;
    });
    switch (c.expected) {
      case kRelayed:
        EXPECT_EQ(app.calls, std::vector<std::string>{std::string("relayToOtherProcess(") +
                                                      c.message + "|" + c.data + "|true)"});
        EXPECT_FALSE(handled);
        break;
      case kHandled:
      case kParentOnly:
        EXPECT_EQ(relays, 0);
        EXPECT_TRUE(handled);
        break;
      case kDocumentReady:
        EXPECT_EQ(app.calls, std::vector<std::string>{"startWorkflow()"});
        EXPECT_FALSE(handled);
        break;
      case kLogged:
        EXPECT_EQ(log.texts(), std::vector<std::string>{std::string("10 MainJs ") + c.data});
        EXPECT_TRUE(app.calls.empty());
        break;
    }
  }
}

// The three messages that must stay in the parent do their work there.
TEST(ViewMediatorUI, ParentOnlyMessagesDoTheirWorkHere) {
  FakeViewMediatorNeighbours app;
  app.state = INSTALL_OQV;
  ViewMediatorUI windowed(app, 0, nullptr);
  windowed.receiveMessageFromView("openFileURL", "/Users/u/readme.txt");
  windowed.receiveMessageFromView("locationChangeClicked", R"({"alertTitle":"t"})");
  windowed.receiveMessageFromView("piiContinueButtonClicked", "");
  EXPECT_EQ(app.opened, std::vector<std::string>{"file:////Users/u/readme.txt|tracking"});
  EXPECT_EQ(app.installLocation, app.answers.chosenPath);
  EXPECT_EQ(app.state, static_cast<uint32_t>(PII_SCREEN_SHOWN));
  for (const std::string& call : app.calls)
    EXPECT_EQ(call.find("relayToOtherProcess"), std::string::npos) << call;
}

TEST(ViewMediatorUI, DocumentReadyAnswersInitializeAndStartsTheWorkflow) {
  struct Case {
    const char* name;
    const char* dictionary;  // en_US.json; null for none
    int32_t installSource;
    const char* facts;
    const char* expectedTitle;  // in "localizationStringMap"
    const char* expectedAutoDelete;
    const char* expectedHighDpi;
  };
  const Case cases[] = {
      {"dictionary, download, plain display", R"({"WindowTitle": {"message": "Install {0}"}})", 0,
       "{}", "Install {0}", "true", "false"},
      {"no dictionary, local copy, dense display", nullptr, 1,
       R"({"displays": [{"width": 2880, "height": 1800, "dotsPerInch": 144}]})", nullptr, "false",
       "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    testing_support::WriteFacts(root, c.facts);
    RecordedAnalytics analytics;
    FakeViewMediatorNeighbours app;
    app.answers.locale = "fr_FR";
    app.answers.installSourceMode = c.installSource;
    app.answers.testWorkflow = true;
    app.product.SetValue("productName", "Quorvane Studio");
    app.product.SetValue("sapCode", "ZOLM");
    app.product.SetValue("contentUrl", "https://content.example/page");
    app.product.SetEnvironment("STG");
    ViewMediatorUI windowed(app, 0, nullptr);
    if (c.dictionary != nullptr) {
      std::filesystem::create_directory(root.Under("Dictionary"));
      Write(root.Under("Dictionary/en_US.json"), c.dictionary);
      std::string locale = "en_US";
      LoadLocalizedDictionaryFromFolder(windowed, locale, root.Under("Dictionary"));
    }
    MainThread mainThread;
    RecordedPage page;
    windowed.attachPage(mainThread, page.function());
    windowed.receiveMessageFromView("documentReady", "");
    windowed.quit();
    mainThread.run();
    windowed.detachPage();

    EXPECT_EQ(app.calls, std::vector<std::string>{"startWorkflow()"});
    EXPECT_FALSE(windowed.workflowStartFailed());
    ASSERT_EQ(page.names(), std::vector<std::string>{"initialize"});
    Json::Value data;
    ASSERT_TRUE(KIVOUtils::JsonUtils::Parse(page.messages[0].second, data))
        << page.messages[0].second;
    EXPECT_EQ(data["applicationName"].asString(), "Quorvane Studio");
    EXPECT_EQ(data["platform"].asString(), "mac");
    EXPECT_EQ(data["isHighDpi"].asString(), c.expectedHighDpi);
    EXPECT_EQ(data["locale"].asString(), "fr_FR");
    EXPECT_EQ(data["isTestWorkflow"].asString(), "true");
    EXPECT_EQ(data["environment"].asString(), "STG");
    EXPECT_EQ(data["autoDeleteAfterInstall"].asString(), c.expectedAutoDelete);
    EXPECT_EQ(data["contentURL"].asString(), "https://content.example/page");
    EXPECT_EQ(data["iconInProgressBar"].asString(), "false");
    ASSERT_TRUE(data["localizationStringMap"].isObject());
    if (c.expectedTitle != nullptr)
      EXPECT_EQ(data["localizationStringMap"]["WindowTitle"]["message"].asString(),
                c.expectedTitle);
    else
      EXPECT_TRUE(data["localizationStringMap"].empty());
    EXPECT_EQ(RecordedAnalytics::Zir(), std::vector<std::string>{"rez-ui-launch"});
    EXPECT_EQ(RecordedAnalytics::Ingest(),
              std::vector<std::string>{"rez-ui-launch|Boot Strap|success|binary|"});
  }
}

// Messages sent from several threads reach the page on the main thread, each
// sender's in the order it sent them, while the loop runs.
TEST(ViewMediatorUI, MessagesFromSeveralThreadsReachThePageInOrder) {
  constexpr int kSenders = 4;
  constexpr int kMessages = 200;
  FakeViewMediatorNeighbours app;
  ViewMediatorUI windowed(app, 0, nullptr);
  MainThread mainThread;
  RecordedPage page;
  windowed.attachPage(mainThread, page.function());
  std::thread coordinator([&] {
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&windowed, s] {
        for (int i = 0; i < kMessages; ++i)
          windowed.sendMessageToView("sender" + std::to_string(s), std::to_string(i));
      });
    }
    for (std::thread& sender : senders) sender.join();
    windowed.quit();
  });
  mainThread.run();
  coordinator.join();
  windowed.detachPage();

  ASSERT_EQ(page.messages.size(), static_cast<size_t>(kSenders * kMessages));
  std::vector<int> next(kSenders, 0);
  for (const auto& [name, data] : page.messages) {
    const int sender = name.back() - '0';
    ASSERT_EQ(data, std::to_string(next[sender])) << name;
    ++next[sender];
  }
  for (const std::thread::id id : page.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// The window's own messages never reach the page; the rest do, in order.
TEST(ViewMediatorUI, WindowMessagesNeverReachThePage) {
  FakeViewMediatorNeighbours app;
  ViewMediatorUI windowed(app, 0, nullptr);
  MainThread mainThread;
  RecordedPage page;
  windowed.attachPage(mainThread, page.function());
  ComponentLogCapture log;
  for (const char* name :
       {"updateCancelButtonState", "updateProgress", "updateOQVProgress", "updateProductProgress",
        "updateOQVInstallWeightage", "showErrorAlert", "showMainScreen"})
    windowed.sendMessageToView(name, "{}");
  windowed.quit();
  mainThread.run();
  windowed.detachPage();
  const std::vector<std::string> reached = {"updateProgress", "showErrorAlert", "showMainScreen"};
  EXPECT_EQ(page.names(), reached);
  const std::vector<std::string> logged = {
      "10 ViewMediatorUI Sending message to UI: updateProgress",
      "10 ViewMediatorUI Sending error message to UI message: showErrorAlert data: {}",
      "10 ViewMediatorUI Sending message to UI: showErrorAlert",
      "10 ViewMediatorUI Sending message to UI: showMainScreen",
  };
  EXPECT_EQ(log.texts(), logged);
}

TEST(ViewMediatorUI, WithoutAPageMessagesAreDropped) {
  FakeViewMediatorNeighbours app;
  ViewMediatorUI windowed(app, 0, nullptr);
  ComponentLogCapture log;
  windowed.sendMessageToView("showMainScreen", "{}");
  windowed.quit();
  EXPECT_EQ(log.levelOf("No page to show view message 'showMainScreen'; dropped."), kivo::WARN);
}

// Plays the workflow: once started, it shows the welcome screen from a
// thread of its own; the state the page's answer sets ends the run.
class WorkflowOnItsThread : public FakeViewMediatorNeighbours {
 public:
  ViewMediatorUI* mediator = nullptr;
  std::thread workflow;

  bool startWorkflow() override {
    FakeViewMediatorNeighbours::startWorkflow();
    workflow = std::thread(
        [this] { mediator->sendMessageToView("showWelcomeScreen", R"({"showSSOInfo":true})"); });
    return answers.workflowStarts;
  }
  void setState(uint32_t value) override {
    FakeViewMediatorNeighbours::setState(value);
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
    const char* direction = line.isMember("sent") ? "sent" : "received";
    const std::string name = line[direction].asString();
    lines.push_back(std::string(direction) + " " + name +
                    (name == "initialize" ? "" : " " + line["data"].asString()));
  }
  return lines;
}

TEST(RunApplicationMain, RunsTheScriptedPageUntilQuit) {
  TempRoot root;
  const std::string transcript = root.Under("transcript.jsonl");
  WriteFile(root.Under("page.json"), R"({"transcript": ")" + transcript + R"(",
    "answers": {"initialize": [{"name": "logMessage", "data": "page up"}],
                "showWelcomeScreen": [{"name": "welcomeContinueButtonClick", "data": ""}]}})");
  testing_support::WriteFacts(root, R"({"pageScript": ")" + root.Under("page.json") + R"("})");
  RecordedAnalytics analytics;
  WorkflowOnItsThread app;
  app.state = SHOWING_WELCOME_SCREEN;
  ViewMediatorUI windowed(app, 0, nullptr);
  app.mediator = &windowed;

  EXPECT_EQ(RunApplicationMain(windowed), 0);
  ASSERT_TRUE(app.workflow.joinable());
  app.workflow.join();
  EXPECT_EQ(app.state, static_cast<uint32_t>(START_SIGNIN_WORKFLOW));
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
TEST(RunApplicationMain, AWorkflowThatDoesNotStartFailsTheRun) {
  TempRoot root;
  const std::string transcript = root.Under("transcript.jsonl");
  WriteFile(root.Under("page.json"), R"({"transcript": ")" + transcript + R"("})");
  testing_support::WriteFacts(root, R"({"pageScript": ")" + root.Under("page.json") + R"("})");
  FakeViewMediatorNeighbours app;
  app.answers.workflowStarts = false;
  ViewMediatorUI windowed(app, 0, nullptr);
  EXPECT_EQ(RunApplicationMain(windowed), kExitWindowedRunFailed);
  EXPECT_EQ(app.calls, std::vector<std::string>{"startWorkflow()"});
  const std::vector<std::string> expected = {"sent documentReady ", "received initialize"};
  EXPECT_EQ(TranscriptLines(transcript), expected);
}

// No page, or a page script that does not load: nothing runs and the run fails.
TEST(RunApplicationMain, WithoutAUsablePageScriptNothingRuns) {
  struct Case {
    const char* name;
    const char* facts;
    const char* script;  // null: no script file
    const char* expectedLine;
  };
  const Case cases[] = {
      {"no page script", "{}", nullptr,
       "50 ViewMediatorUI The windowed interface is not available in this build."},
      {"script missing", R"({"pageScript": "ROOT/page.json"})", nullptr,
       "50 ScriptedPage Failed to load page script ROOT/page.json: "},
      {"script not JSON", R"({"pageScript": "ROOT/page.json"})",
       "{\"answers\": ", "50 ScriptedPage Failed to load page script ROOT/page.json: not JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    auto rooted = [&root](std::string text) {
      for (size_t at; (at = text.find("ROOT")) != std::string::npos;)
        text.replace(at, 4, root.path());
      return text;
    };
    testing_support::WriteFacts(root, rooted(c.facts));
    if (c.script != nullptr) WriteFile(root.Under("page.json"), c.script);
    FakeViewMediatorNeighbours app;
    ViewMediatorUI windowed(app, 0, nullptr);
    ComponentLogCapture log;
    EXPECT_EQ(RunApplicationMain(windowed), kExitWindowedRunFailed);
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0].rfind(rooted(c.expectedLine), 0), 0u) << log.texts()[0];
    EXPECT_TRUE(app.calls.empty());
  }
}

}  // namespace
