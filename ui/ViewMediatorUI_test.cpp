/*
 * Tests ViewMediatorUI without windows: loading the page dictionary from a temporary folder,
 * routing page messages by workflow state and process role, the "initialize" answer to
 * "documentReady", delivery of program-to-page messages across threads, the combined progress bar
 * and its time estimate, and the lost-page path. Each test builds a FakeViewMediatorNeighbours
 * whose recorded calls and answers serve as evidence. Tests that need delivery attach a
 * RecordedPage on a MainThread, send, call quit and only then run the loop on the test's own
 * thread. The loop thus ends once everything sent earlier has reached the page, and the recordings
 * are read after run returns and the page is detached.
 */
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
#include "ui/HtmlViewTester.h"
#include "ui/MainThread.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FakeViewMediatorNeighbours;
using testing_support::RecordedAnalytics;
using testing_support::TempRoot;
using testing_support::WriteFile;

// Binary mode writes the bytes unchanged, so byte-order marks and the NUL halves of UTF-16 units
// reach the file as given.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// "{"Hello": {"message": "Hi"}}" as UTF-16 with a byte-order mark.
std::string Utf16Dictionary(bool bigEndian) {
  // The UTF-8 text, in which "é" is the two bytes C3 A9; the tests expect those two bytes back
  // from getLocalizedString.
  const std::string text = "{\"Hello\": {\"message\": \"H\xC3\xA9\"}}";
  // The mark comes first: FE FF for big-endian, FF FE for little-endian.
  std::string bytes = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (const char c : text) {
    // Drops the UTF-8 lead byte so that "é" yields a single unit.
    if (c == '\xC3') continue;
    const char unit = c == '\xA9' ? '\xE9' : c;  // "é" is U+00E9
    // Little-endian puts the meaningful byte first, big-endian puts it second.
    bytes += bigEndian ? std::string{'\0', unit} : std::string{unit, '\0'};
  }
  return bytes;
}

// Each case writes its files into a fresh "Dictionary" folder, loads from that folder, and checks
// the locale the loader leaves behind together with one looked-up text.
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
  // In "nothing at all" the locale still falls back to en_US although no file exists, and lookups
  // answer "". In "no path escape" a locale containing a parent step does not load a file outside
  // the folder; it falls back to en_US. Files that are malformed, not an object, or carry a
  // non-string "message" keep their locale but yield "".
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
    // A new root per case, so files written for one case never answer lookups in the next.
    TempRoot root;
    const std::string folder = root.Under("Dictionary");
    std::filesystem::create_directory(folder);
    for (const auto& file : c.files) Write(folder + "/" + file.first, file.second);
    FakeViewMediatorNeighbours app;
    ViewMediatorUI mediator(app, 0, nullptr);
    std::string locale = c.locale;
    // The locale is passed by reference because the loader rewrites it when it falls back.
    LoadLocalizedDictionaryFromFolder(mediator, locale, folder);
    EXPECT_EQ(locale, c.expectedLocale);
    // The first case looks up "continue" against the key "Continue", which exercises the ASCII
    // case-insensitive key match.
    EXPECT_EQ(mediator.getLocalizedString(c.key), c.expectedText);
    // The text is kept as UTF-8 JSON; nothing of a file that is no dictionary.
    const std::string& text = mediator.dictionaryText();
    // UTF-16 and marked files are kept as converted UTF-8 JSON, so the stored text begins with '{'
    // and not with a mark; a rejected file leaves it empty.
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
      // Records the delivering thread, so tests can check that every message arrived on the thread
      // that ran the loop.
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& message : messages) names.push_back(message.first);
    return names;
  }
};

// The route is judged only from the outside. A relay shows up as a "relayToOtherProcess(...)" call
// on the fake. Local handling shows up as the TRACE log line "Processing message from view: <name>
// data:<data>". Neither appears for "documentReady", and neither appears for "logMessage".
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
  // Non-administrator cases in INSTALL_OQV, INSTALLING_OQV and DOWNLOAD_AND_LOAD_KPM are relayed,
  // including a name the program does not know. The same message is handled here when this process
  // is the administrator, or when the state is SHOW_MAIN_SCREEN or SHOWING_WELCOME_SCREEN. Links,
  // SMS and carousel messages stay here even in INSTALL_OQV.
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
    // The expected log line contains the data too, so it also checks that the data reached the
    // handler unchanged.
    const bool handled = log.levelOf(std::string("Processing message from view: ") + c.message +
                                     " data:" + c.data) == kivo::TRACE;
    const auto relays = std::count_if(app.calls.begin(), app.calls.end(), [](const auto& call) {
      return call.rfind("relayToOtherProcess(", 0) == 0;
    });
    switch (c.expected) {
      case kRelayed:
        // A relay is the only call made, and it carries the name and data unchanged as its first
        // two fields.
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
        // The page's text is logged as given, "%s" included, under the component MainJs.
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
  // locationChangeClicked stores the path that the fake's chooser returns as the install location.
  EXPECT_EQ(app.installLocation, app.answers.chosenPath);
  EXPECT_EQ(app.state, static_cast<uint32_t>(PII_SCREEN_SHOWN));
  for (const std::string& call : app.calls)
    EXPECT_EQ(call.find("relayToOtherProcess"), std::string::npos) << call;
}

// The two cases differ in three ways. One has a dictionary and the other has none (an empty
// "localizationStringMap" object). Install source 0 gives "autoDeleteAfterInstall" "true" and 1
// gives "false". A display at 144 dots per inch gives "isHighDpi" "true". Every flag arrives as a
// string, not as a JSON boolean.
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
    // The display facts are written under the same temporary root as the dictionary, and the
    // "isHighDpi" answer is read from them.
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
    // The dictionary is loaded before "documentReady", so the "initialize" message can carry it
    // whole as "localizationStringMap".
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
    EXPECT_FALSE(windowed.runFailed());
    // "documentReady" causes exactly one message to the page, and that message is "initialize".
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
    // The launch is recorded exactly once, as a success.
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
    // The sender's index is the last character of the name, which works only while kSenders stays
    // below 10.
    const int sender = name.back() - '0';
    // Only each sender's own sequence is checked; messages from different senders may interleave
    // in any way.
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
  // The two installations' progress reaches the page only as the combined "updateProgress".
  const std::vector<std::string> reached = {"updateProgress", "updateProgress", "updateProgress",
                                            "showErrorAlert", "showMainScreen"};
  EXPECT_EQ(page.names(), reached);
  // "showErrorAlert" is logged twice: once with its data as an error, then as an ordinary send.
  const std::vector<std::string> logged = {
      "10 ViewMediatorUI Sending message to UI: updateProgress",
      "10 ViewMediatorUI Sending message to UI: updateProgress",
      "10 ViewMediatorUI Sending message to UI: updateProgress",
      "10 ViewMediatorUI Sending error message to UI message: showErrorAlert data: {}",
      "10 ViewMediatorUI Sending message to UI: showErrorAlert",
      "10 ViewMediatorUI Sending message to UI: showMainScreen",
  };
  std::vector<std::string> sending;
  // Only the "Sending" lines are compared, because the mediator logs other lines as well.
  for (const std::string& line : log.texts())
    if (line.find(" Sending ") != std::string::npos) sending.push_back(line);
  EXPECT_EQ(sending, logged);
}

// No page is ever attached, so the message is dropped with a warning, and quit returns without a
// loop to end.
TEST(ViewMediatorUI, WithoutAPageMessagesAreDropped) {
  FakeViewMediatorNeighbours app;
  ViewMediatorUI windowed(app, 0, nullptr);
  ComponentLogCapture log;
  windowed.sendMessageToView("showMainScreen", "{}");
  windowed.quit();
  EXPECT_EQ(log.levelOf("No page to show view message 'showMainScreen'; dropped."), kivo::WARN);
}

}  // namespace

namespace {

using testing_support::RecordedAnalytics;

// Without a weightage, 10 % of the installation counts as 3 % of the bar. A weightage of 250 is
// clamped to 100, so 50 % stays 50 %. No time has passed, so both minute bounds are "0". The same
// numbers are stored through storeProgress, and the screen becomes MAIN_SCREEN.
TEST(ViewMediatorUIProgress, InstallProgressReachesThePageCombinedAndClamped) {
  struct Case {
    const char* name;
    const char* weightage;  // null: none sent
    std::string progress;
    std::string expected;
  };
  const Case cases[] = {
      {"default share", nullptr, "10",
       R"({"minutesLeftMax":"0","minutesLeftMin":"0","progress":"3.000000"})"},
      {"weightage above 100", "250", "50",
       R"({"minutesLeftMax":"0","minutesLeftMin":"0","progress":"50.000000"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeViewMediatorNeighbours app;
    ViewMediatorUI windowed(app, 0, nullptr);
    MainThread mainThread;
    RecordedPage page;
    windowed.attachPage(mainThread, page.function());
    // The weightage is sent first, so it applies to the progress message that follows.
    if (c.weightage != nullptr)
      windowed.sendMessageToView(
          "updateOQVInstallWeightage",
          std::string(R"({"oqvSize":"0","weightage":")") + c.weightage + "\"}");
    windowed.sendMessageToView("updateOQVProgress",
                               R"({"isCancelEnabled":"true","progress":")" + c.progress + "\"}");
    windowed.quit();
    mainThread.run();
    windowed.detachPage();
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].first, "updateProgress");
    EXPECT_EQ(page.messages[0].second, c.expected);
    EXPECT_EQ(app.screen, static_cast<uint32_t>(MAIN_SCREEN));
    const std::string stored =
        c.weightage != nullptr ? "storeProgress(0|0|50)" : "storeProgress(0|0|3)";
    EXPECT_NE(std::find(app.calls.begin(), app.calls.end(), stored), app.calls.end());
  }
}

// A tester whose clock the test sets.
class ClockTester : public HtmlViewTester {
 public:
  void initializeTester(int, char**) override {}
  void registerHTMLView(const std::string&, HtmlView&) override {}
  void finalizeTester() override {}
  int64_t progressClock(int64_t) override { return now; }
  int64_t now = 1700000000;
};

// Each page answer that closes an alert ends its time, the path alert's
// retry included; each alert starts its own time. With share 0, a path
// alert (10-30 s) and an error alert (60-80 s) before 40 % at 160 s leave
// 120 s: 4 to 6 minutes. Missing the retry would count from 10 s to 80 s
// (90 s left: 2 to 4).
TEST(ViewMediatorUIProgress, AlertsAnsweredOnThePageAreLeftOutOfTheEstimate) {
  struct Case {
    const char* name;
    const char* firstAnswer;  // closes the path alert
    const char* firstAnswerData;
  };
  const Case cases[] = {
      {"location retried", "locationRetryClicked", ""},
      {"retried", "retryClicked", ""},
      {"quit declined", "quitConfirmationNoClicked", ""},
      {"proxy credentials given", "proxyAlertLoginButtonClicked", R"({"userName":"u"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockTester tester;
    // The tester is in place only while the mediator is built and is uninstalled right after. The
    // mediator still gets the test's clock, so it must pick up the tester during construction.
    HtmlViewTester::Install(&tester);
    FakeViewMediatorNeighbours app;
    app.product.SetValue("sapCode", "QSTD");
    ViewMediatorUI windowed(app, 0, nullptr);
    HtmlViewTester::Install(nullptr);
    MainThread mainThread;
    RecordedPage page;
    windowed.attachPage(mainThread, page.function());
    const int64_t start = tester.now;
    // Moves the clock to `seconds` after the start.
    auto at = [&](int64_t seconds) { tester.now = start + seconds; };
    // Share 0 makes the bar follow the product's progress alone, so 40 at the end shows as
    // 40.000000.
    windowed.sendMessageToView("updateOQVInstallWeightage", R"({"oqvSize":"0","weightage":"0"})");
    windowed.sendMessageToView("updateProductProgress", R"({"progress":"0"})");
    at(10);
    windowed.sendMessageToView("showPathErrorAlert", "{}");
    at(30);
    // The answer to the path alert arrives as a page message, just as a click would.
    windowed.receiveMessageFromView(c.firstAnswer, c.firstAnswerData);
    at(60);
    windowed.sendMessageToView("showErrorAlert", "{}");
    at(80);
    // retryClicked closes the error alert at 80 s, so 20 s more are left out.
    windowed.receiveMessageFromView("retryClicked", "");
    at(160);
    windowed.sendMessageToView("updateProductProgress", R"({"progress":"40"})");
    windowed.quit();
    mainThread.run();
    windowed.detachPage();
    ASSERT_FALSE(page.messages.empty());
    EXPECT_EQ(page.messages.back().first, "updateProgress");
    EXPECT_EQ(page.messages.back().second,
              R"({"minutesLeftMax":"6","minutesLeftMin":"4","progress":"40.000000"})");
  }
}

// Two separate runs. "early" loses its page before any "documentReady": the run fails and no
// neighbour is called. "late" has already started its workflow, so pageNeverAnswered no longer
// fails the run, and pageLost ends the workflow with error 206 and "PageLost" instead.
TEST(ViewMediatorUI, ALostPageEndsTheRunOrTheWorkflow) {
  FakeViewMediatorNeighbours before;
  ViewMediatorUI early(before, 0, nullptr);
  early.pageLost();
  EXPECT_TRUE(early.runFailed());
  EXPECT_TRUE(before.calls.empty());

  RecordedAnalytics analytics;
  FakeViewMediatorNeighbours after;
  ViewMediatorUI late(after, 0, nullptr);
  late.receiveMessageFromView("documentReady", "");
  late.pageNeverAnswered();
  // The failure is reported through the workflow, so runFailed stays false.
  late.pageLost();
  EXPECT_FALSE(late.runFailed());
  EXPECT_EQ(after.calls.back(), "endWorkflowWithError(206|PageLost)");
}

}  // namespace
