/*
 * Checks that ExternalBrowserLauncher hands the URL to the browser as one argument, and that it
 * picks the right analytics and fallback for known, missing and unknown browsers. A TempRoot holds
 * macOS tools and one scripted application bundle that records its arguments in a file. Launched
 * processes write asynchronously, so WaitForFile polls for their output. URLs sent to the default
 * opener are read from tmp/opened-urls.log under the root.
 */
#include "installer/ExternalBrowserLauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::ReadFile;
using testing_support::TempRoot;

// An address a shell would take apart: quotes, a command substitution, a
// variable, a backquote and a backslash.
const std::string kHostileUrl =
    "https://id.quorvane.example/sso?next=\"$(touch /tmp/owned)\"&u=$USER&x=`id`&y=a\\b";

// Text that appears once a detached process wrote it; "" after 60 s, far
// more than a start takes on a loaded machine.
std::string WaitForFile(const std::string& path) {
  // 6000 tries at 10 ms each make up the 60 s limit. A file that is missing or still empty counts
  // as not written yet.
  for (int i = 0; i < 6000; ++i) {
    const std::string text = ReadFile(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

class ExternalBrowserLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.InstallMacOSTools();
    // A stand-in browser that writes each argument it gets on a line.
    testing_support::WriteBundle(
        root_.Under("Applications/Google Chrome.app"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>chrome</string></dict></plist>\n",
        "chrome", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
  }

  std::string BrowserArguments() {
    return WaitForFile(root_.Under("Applications/Google Chrome.app/Contents/MacOS/chrome.args"));
  }
  std::string DefaultBrowserUrls() { return WaitForFile(root_.Under("tmp/opened-urls.log")); }

  TempRoot root_;
};

TEST_F(ExternalBrowserLauncherTest, KnownBrowserGetsTheAddressAsOneArgument) {
  ExternalBrowserLauncher launcher("Chrome", false);
  std::string command;
  std::vector<std::string> arguments;
  ASSERT_TRUE(launcher.OpenUrlInBrowser("https://a.example/", command, arguments));
  EXPECT_EQ(command, "open -a \"Google Chrome\" \"https://a.example/\"");
  EXPECT_EQ(arguments, (std::vector<std::string>{"-a", "Google Chrome", "https://a.example/"}));

  ComponentLogCapture log;
  // The URL holds shell metacharacters. One argument line equal to the URL, and no /tmp/owned
  // file, together show that nothing expanded it.
  EXPECT_TRUE(launcher.openUrlInExternalBrowser(kHostileUrl));
  EXPECT_EQ(BrowserArguments(), kHostileUrl + "\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/owned"));
  EXPECT_EQ(log.levelOf("Browser identified. Command is open -a \"Google Chrome\" \"" +
                        kHostileUrl + "\""),
            30);
  // Read once, not waited on, because nothing should arrive when the known browser started.
  EXPECT_EQ(ReadFile(root_.Under("tmp/opened-urls.log")), "") << "no default browser";
}

// Which way each call went, in the analytics and in the default browser.
TEST_F(ExternalBrowserLauncherTest, UnknownOrMissingBrowserFallsBackToTheDefaultBrowser) {
  // Firefox has no bundle in the root, so open exits 1, logged as 256 through the error path. Edge
  // and an empty name miss the browser table.
  const struct Case {
    const char* name;
    std::string browser;
    bool ssoPiiSwitch;
    std::string event;
    std::string value;
    bool defaultBrowser;
    std::string line;
    int level;
  } cases[] = {
      {"known and installed", "Chrome", false, "rez-webSSO-openBrowser-success", "browser", false,
       "Browser identified. Command is open -a \"Google Chrome\" \"https://b.example/\"", 30},
      {"known but not installed", "Firefox", true, "rez-webSSO-openBrowser-fallback",
       "system-browser", true,
       "Command open -a \"Firefox\" \"https://b.example/\" failed with return code 256. Opening "
       "URL in default browser",
       50},
      {"not in the table", "Edge", false, "rez-webSSO-openBrowser-unidentified",
       "default-system-browser", true, "Browser Edge unidentified. Opening URL in default browser",
       30},
      {"none given", "", false, "rez-webSSO-openBrowser-unidentified", "default-system-browser",
       true, "Browser  unidentified. Opening URL in default browser", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case so DefaultBrowserUrls waits for this call's URL rather than finding
    // an earlier one.
    std::filesystem::remove(root_.Under("tmp/opened-urls.log"));
    ComponentLogCapture log;
    ExternalBrowserLauncher launcher(c.browser, c.ssoPiiSwitch);
    EXPECT_TRUE(launcher.openUrlInExternalBrowser("https://b.example/"));
    if (c.defaultBrowser) {
      EXPECT_EQ(DefaultBrowserUrls(), "https://b.example/\n");
    }
    EXPECT_EQ(log.levelOf(c.line), c.level);

    // The newest recorded events belong to this call, because each call sends one pair.
    const ETSWrapper::Event zir = ETSWrapper::getInstance()->recentEvents().back();
    EXPECT_EQ(zir.params.at("eventType"), c.event);
    EXPECT_EQ(zir.params.at("webSSOBrowser"), c.browser);
    const IngestWrapper::Fields ingest = IngestWrapper::getInstance()->recentEvents().back();
    EXPECT_EQ(ingest.at("event.context_guid"), c.event);
    // The switch alone decides the workflow subcategory, whatever the browser.
    EXPECT_EQ(ingest.at("event.subcategory"), c.ssoPiiSwitch ? "Elevation+SSO+PII" : "SSO");
    EXPECT_EQ(ingest.at("event.type"), "render");
    EXPECT_EQ(ingest.at("event.subtype"), "system-browser");
    EXPECT_EQ(ingest.at("event.value"), c.value);
    EXPECT_EQ(ingest.at("qvi.browser"), c.browser);
  }
}

}  // namespace
