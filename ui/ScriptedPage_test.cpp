/*
 * Tests the scripted page. A script with answers and a transcript is followed, and its transcript
 * is appended after earlier content. An empty script only reports readiness. Each malformed
 * script, oversized file or transcript that cannot be opened makes `load` return false, log
 * exactly one error line that carries the reason, and leave a page that answers nothing but
 * "documentReady". Every case gets a fresh temporary root.
 */
#include "ui/ScriptedPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/LogLevel.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

using Messages = std::vector<std::pair<std::string, std::string>>;

// `text` with every "ROOT" replaced by the root's path.
std::string Rooted(std::string text, const TempRoot& root) {
  // Repeats until no "ROOT" remains, so scripts and expected reasons can name paths inside that
  // case's temporary root.
  for (size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, root.path());
  return text;
}

// The lambda captures `sent` by reference, so the vector must outlive every call the page makes
// through the sender.
ScriptedPage::Sender RecordInto(Messages& sent) {
  return
      [&sent](const std::string& name, const std::string& data) { sent.emplace_back(name, data); };
}

TEST(ScriptedPage, AnswersAsTheScriptSaysAndWritesItsTranscript) {
  TempRoot root;
  const std::string transcript = root.Under("page-transcript.jsonl");
  // This earlier line must survive, which shows the transcript is opened for appending rather than
  // truncated.
  WriteFile(transcript, "{\"earlier\":\"run\"}\n");
  WriteFile(root.Under("page.json"), R"({
    "Transcript": ")" + transcript + R"(",
    "answers": {
      "showWelcomeScreen": [ {"name": "logMessage", "data": "welcome \"shown\""},
                             {"name": "welcomeContinueButtonClick"} ],
      "showSurveyScreen": []
    }
  })");
  ScriptedPage page;
  ASSERT_TRUE(page.load(root.Under("page.json")));
  Messages sent;
  page.start(RecordInto(sent));
  // Received data is recorded as a JSON string, so the quotes in this data appear escaped in the
  // transcript.
  page.messageFromNative("showWelcomeScreen", R"({"showSSOInfo":true})");
  // The answer list is empty: the message is recorded as received and nothing is sent.
  page.messageFromNative("showSurveyScreen", "");
  // A different case spelling finds no entry, so the message is only recorded.
  page.messageFromNative("showwelcomescreen", "");  // names compare exactly
  page.messageFromNative("showWelcomeScreen", "");

  // "documentReady" comes first from `start`. Then each of the two exactly named welcome messages
  // yields both welcome answers, in script order.
  const Messages expected = {
      {"documentReady", ""},
      {"logMessage", "welcome \"shown\""},
      {"welcomeContinueButtonClick", ""},
      {"logMessage", "welcome \"shown\""},
      {"welcomeContinueButtonClick", ""},
  };
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(ReadFile(transcript),
            "{\"earlier\":\"run\"}\n"
            "{\"sent\":\"documentReady\",\"data\":\"\"}\n"
            "{\"received\":\"showWelcomeScreen\",\"data\":\"{\\\"showSSOInfo\\\":true}\"}\n"
            "{\"sent\":\"logMessage\",\"data\":\"welcome \\\"shown\\\"\"}\n"
            "{\"sent\":\"welcomeContinueButtonClick\",\"data\":\"\"}\n"
            "{\"received\":\"showSurveyScreen\",\"data\":\"\"}\n"
            "{\"received\":\"showwelcomescreen\",\"data\":\"\"}\n"
            "{\"received\":\"showWelcomeScreen\",\"data\":\"\"}\n"
            "{\"sent\":\"logMessage\",\"data\":\"welcome \\\"shown\\\"\"}\n"
            "{\"sent\":\"welcomeContinueButtonClick\",\"data\":\"\"}\n");
}

TEST(ScriptedPage, WithoutTranscriptOrAnswersThePageOnlyReportsItIsReady) {
  TempRoot root;
  WriteFile(root.Under("page.json"), "{}");
  ScriptedPage page;
  ASSERT_TRUE(page.load(root.Under("page.json")));
  Messages sent;
  page.start(RecordInto(sent));
  page.messageFromNative("initialize", "{}");
  EXPECT_EQ(sent, (Messages{{"documentReady", ""}}));
}

TEST(ScriptedPage, BadScriptsAreRefusedAndLogged) {
  struct Case {
    const char* name;
    std::string script;  // "" for no file at all
    const char* expectedReason;
  };
  const Case cases[] = {
      {"missing file", "", "No such file"},
      {"too large",
       "{\"answers\": {}, \"pad\": \"" + std::string(ScriptedPage::kMaxScriptSize, 'x') + "\"}",
       "too large"},
      {"not JSON", R"({"answers": {"initialize": [}})", "not JSON: "},
      {"trailing text", R"({} {})", "not JSON: "},
      {"not an object", R"(["initialize"])", "not a JSON object"},
      {"answers not an object", R"({"answers": []})", "\"answers\" is not an object"},
      {"answers not a list", R"({"answers": {"initialize": {"name": "x"}}})",
       "the answers to \"initialize\" are not an array"},
      {"answer without a name", R"({"answers": {"initialize": [{"data": "x"}]}})",
       "an answer to \"initialize\" needs a \"name\" text"},
      {"answer that is a text", R"({"answers": {"initialize": ["retryClicked"]}})",
       "an answer to \"initialize\" needs a \"name\" text"},
      {"data not a text", R"({"answers": {"initialize": [{"name": "x", "data": {}}]}})",
       "an answer to \"initialize\" has a \"data\" that is not a text"},
      {"transcript not a text", R"({"transcript": 3})", "\"transcript\" is not a file name"},
      {"transcript cannot be opened", R"({"transcript": "/nonexistent-folder/t.jsonl"})",
       "cannot open the transcript /nonexistent-folder/t.jsonl: No such file"},
      {"transcript through a link", R"({"transcript": "ROOT/link.jsonl"})",
       "cannot open the transcript ROOT/link.jsonl: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string path = root.Under("page.json");
    // An empty script means no file is written, which gives the missing-file case.
    if (!c.script.empty()) WriteFile(path, Rooted(c.script, root));
    // The link is made in every case, though only the last case's script points at it.
    std::filesystem::create_symlink(root.Under("elsewhere"), root.Under("link.jsonl"));
    ComponentLogCapture log;
    ScriptedPage page;
    EXPECT_FALSE(page.load(path));
    // A refused load logs exactly once. The line starts with the prefix written by `load` and
    // contains the reason after it.
    ASSERT_EQ(log.lines().size(), 1u);
    const ComponentLogCapture::Line line = log.lines()[0];
    EXPECT_EQ(line.level, kivo::ERROR);
    EXPECT_EQ(line.component, "ScriptedPage");
    const std::string prefix = "Failed to load page script " + path + ": ";
    EXPECT_EQ(line.message.rfind(prefix, 0), 0u) << line.message;
    EXPECT_NE(line.message.find(Rooted(c.expectedReason, root), prefix.size()), std::string::npos)
        << line.message;
    // In every case, nothing may be created through the link.
    EXPECT_FALSE(std::filesystem::exists(root.Under("elsewhere")));
    // A refused script leaves a page that answers nothing.
    Messages sent;
    page.start(RecordInto(sent));
    page.messageFromNative("initialize", "");
    EXPECT_EQ(sent, (Messages{{"documentReady", ""}}));
  }
}

}  // namespace
