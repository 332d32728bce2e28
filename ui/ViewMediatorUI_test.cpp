#include "ui/ViewMediatorUI.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/testing/ComponentLogCapture.h"
#include "foundation/utils/testing/TempRoot.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FakeViewMediatorNeighbours;
using testing_support::TempRoot;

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

TEST(ViewMediatorUI, WithoutAPageMessagesAreLoggedAndDropped) {
  ComponentLogCapture log;
  FakeViewMediatorNeighbours app;
  ViewMediatorUI windowed(app, 0, nullptr);
  windowed.sendMessageToView("showMainScreen", "{}");
  windowed.receiveMessageFromView("retryClicked", "");
  EXPECT_EQ(RunApplicationMain(windowed), 1);
  const std::vector<std::string> expected = {
      "40 ViewMediatorUI No page to show view message 'showMainScreen' in this build; dropped.",
      "40 ViewMediatorUI No handler for page message 'retryClicked' in this build; dropped.",
      "50 ViewMediatorUI The windowed interface is not available in this build.",
  };
  EXPECT_EQ(log.texts(), expected);
  EXPECT_EQ(app.uiAction, -1);
}

}  // namespace
