/*
 * Tests AppsPanelInterface by driving it the way the applet and the workflow would. The panel runs
 * inside a RecordingHost, which captures everything the panel sends, and a FakeQVIMNeighbours,
 * which collects the progress records and texts the relay produces. Each test builds applet
 * messages with the payload helpers and feeds them to handleMessage, or calls handleUserAction. It
 * then compares records(), lastTexts() and take() with what the workflow and the applet should
 * see. Tests that loop over cases build a new host for each case, so no pending error or context
 * carries into the next one.
 */
#include "messaging/AppsPanelInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/XMLParser.h"
#include "messaging/QVIMMessageManager.h"
#include "messaging/testing/FakeQVIMNeighbours.h"
#include "testing/WaitUntil.h"

namespace {

using testing_support::FakeQVIMNeighbours;

// One captured send. `target` is "Core" for messages to the core library, and otherwise the target
// applet ID, so the checks below can compare it against "AppsPanel_BL".
struct Sent {
  std::string target;
  std::string name;
  std::string payload;
  bool isAsync;
};

// A host that keeps what the panel sends instead of calling a core library.
class RecordingHost : public QVIMMessageManager {
 public:
  using QVIMMessageManager::QVIMMessageManager;
  // Appends under `lock` so take() can run on the test thread while another thread sends. It
  // returns an empty reply, because the tests never read the host's reply.
  std::string sendMessage(VaskSDK::MessageObject& message) override {
    std::lock_guard<std::mutex> hold(lock);
    sent.push_back({message.targetType == "Core" ? "Core" : message.targetAppletID,
                    message.messageName, message.payload, message.isAsync});
    return "";
  }
  // Drains the list: it returns what was sent since the previous call and leaves the list empty,
  // so each check sees only the sends caused by the steps just before it.
  std::vector<Sent> take() {
    std::lock_guard<std::mutex> hold(lock);
    return std::exchange(sent, {});
  }

  std::mutex lock;
  std::vector<Sent> sent;
};

// Returns the text at the XQuery path, or "(none)" when the XML does not parse or the path is
// absent. This lets an expectation tell a missing element from an empty one; for example, an empty
// proxy password reads "" while an absent componentMode reads "(none)".
std::string Value(const std::string& xml, const std::string& query) {
  KIVOUtils::XMLParser document;
  std::string value;
  return document.initWithXMLString(xml) && document.stringValueForXQuery(query, value) ? value
                                                                                        : "(none)";
}

// Wraps one product object, with the given context and any extra field elements, in a
// productsAppListChanged property change. An empty `context` still yields an empty context
// element.
std::string ProductUpdate(const std::string& context, const std::string& fields) {
  return "<xmldata><propertyChange><propertyID>productsAppListChanged</propertyID><data>"
         "<productsInfo><objects><object><context>" +
         context + "</context>" + fields +
         "</object></objects></productsInfo></data></propertyChange></xmldata>";
}

// Builds a progress update for ZOLM_27.1, which the tests treat as the launch product's code and
// version. The default text "Installing" keeps the extraction ticks from starting.
std::string Progress(const std::string& value, const std::string& text = "Installing") {
  return ProductUpdate("ZOLM_27.1", "<mode>progress</mode><progress>" + value +
                                        "</progress><progressText>" + text + "</progressText>");
}

// Builds a product-scoped error; handleMessage records it as not global.
std::string ProductError(const std::string& fields) {
  return ProductUpdate("ZOLM_27.1", "<mode>error</mode>" + fields);
}

// Builds a productsAppErrorGlobal error; the panel's retry answer for this one uses the global
// component ID instead of a product context.
std::string GlobalError(const std::string& fields) {
  return "<xmldata><propertyChange><propertyID>productsAppErrorGlobal</propertyID><data><object>" +
         fields + "</object></data></propertyChange></xmldata>";
}

// Builds a popup whose context is always popup-7, which is why the popup answers expected below
// name that context.
std::string Popup(const std::string& style, const std::string& body) {
  return "<xmldata><data><popupContext>popup-7</popupContext><style>" + style +
         "</style><bodyText>" + body + "</bodyText></data></xmldata>";
}

// The workflow sees the panel's 0 to 100 on the host's base of 10.
float Relayed(float panel) { return 10.0f + 90.0f * panel / 100.0f; }

// The host owns the neighbours, so the fixture keeps a raw pointer to the fake to read what it
// collected.
class AppsPanelTest : public ::testing::Test {
 protected:
  AppsPanelTest() {
    auto neighbours = std::make_unique<FakeQVIMNeighbours>();
    fake_ = neighbours.get();
    host_ = std::make_unique<RecordingHost>(std::move(neighbours));
  }

  AppsPanelInterface& panel() { return host_->appsPanel(); }
  int message(const std::string& name, const std::string& payload) {
    return panel().handleMessage(name, payload);
  }
  // Copies under the fake's lock because the ticking thread can append records while the test
  // reads them.
  std::vector<ProductProgressRecord> records() {
    std::lock_guard<std::mutex> hold(fake_->lock);
    return fake_->records;
  }
  // Returns the texts of the newest record; the caller needs at least one record to exist first.
  FakeQVIMNeighbours::Texts lastTexts() {
    std::lock_guard<std::mutex> hold(fake_->lock);
    return fake_->recordTexts.back();
  }

  FakeQVIMNeighbours* fake_;
  std::unique_ptr<RecordingHost> host_;
};

// The table covers each way mapErrorType resolves a code. Numbers pass through except 303, 304,
// 402 and 404; a leading number is read ("12abc" gives 12) and clamped to INT32_MAX. Names match
// case-sensitively, so "diskfullerror" gets the fallback 136 while "DiskFullError" gets 120.
// Unknown or empty types also fall back to 136. For "DECode" the errCode picks the result, and
// unlisted or empty codes give 136.
TEST(AppsPanelErrorTypes, MapToTheWorkflowsErrorCodes) {
  const struct {
    const char* errType;
    const char* errCode;
    int32_t expected;
  } cases[] = {
      {"7", "", 7},
      {"401", "", 401},
      {"303", "", 201},
      {"304", "", 201},
      {"402", "", 113},
      {"404", "", 301},
      {"403", "", 403},
      {"500", "", 500},
      {"-3", "", -3},
      {"12abc", "", 12},
      {"99999999999", "", INT32_MAX},
      {"ProxyAuthenticationFailure", "", 124},
      {"InvalidUrl", "", 125},
      {"GenericFileError", "", 121},
      {"writePermissionFailure", "", 121},
      {"DiskFullError", "", 120},
      {"InvalidDownloadFile", "", 117},
      {"ServerUnresponsive", "", 118},
      {"networkDisconnect", "", 118},
      {"BadPath", "", 202},
      {"LongPathError", "", 177},
      {"GenericHttpFailure", "", 113},
      {"GenericExtractionError", "", 127},
      {"betaVersionInstalled", "", 207},
      {"TXPCorrupt", "", 201},
      {"TXPHelperFailure", "", 201},
      {"diskfullerror", "", 136},
      {"Unknown", "", 136},
      {"", "", 136},
      {"DECode", "6", 205},
      {"DECode", "9", 206},
      {"DECode", "11", 108},
      {"DECode", "15", 208},
      {"DECode", "19", 131},
      {"DECode", "23", 206},
      {"DECode", "25", 177},
      {"DECode", "26", 126},
      {"DECode", "30", 133},
      {"DECode", "31", 133},
      {"DECode", "36", 108},
      {"DECode", "37", 126},
      {"DECode", "7", 136},
      {"DECode", "5", 136},
      {"DECode", "38", 136},
      {"DECode", "", 136},
  };
  // Streaming both inputs into the failure message names the case that failed.
  for (const auto& c : cases)
    EXPECT_EQ(AppsPanelInterface::mapErrorType(c.errType, c.errCode), c.expected)
        << c.errType << " " << c.errCode;
}

// Each case checks one error report against the record it produces. Without an errType the code is
// 1, and errCode becomes the sub error code. Only the exact text "false" makes an error
// non-resumable, so "False" stays resumable. The first errDescParameters entry comes back as
// /params/driveName.
TEST_F(AppsPanelTest, PanelErrorsBecomeErrorRecords) {
  const struct {
    std::string name;
    std::string payload;
    int32_t code;
    bool resumable;
    const char* subError;
    const char* params;
    const char* link;
  } cases[] = {
      {"no type", ProductError("<errCode>4</errCode>"), 1, true, "4", "", ""},
      {"disk full",
       ProductError("<errType>DiskFullError</errType><errCode>2</errCode><isRecoverable>false"
                    "</isRecoverable><errDescParameters><parameter>Macintosh HD</parameter>"
                    "</errDescParameters><errorLink>https://help.example/a</errorLink>"),
       120, false, "2", "Macintosh HD", "https://help.example/a"},
      {"recoverable reads False",
       ProductError("<errType>BadPath</errType><isRecoverable>False"
                    "</isRecoverable>"),
       202, true, "", "", ""},
      {"decode 30",
       ProductError("<errType>DECode</errType><errCode>30</errCode><errDescParameters>"
                    "<parameter>Data</parameter></errDescParameters>"),
       133, true, "30", "Data", ""},
      {"global",
       GlobalError("<errType>ServerUnresponsive</errType><errCode>9</errCode>"
                   "<isRecoverable>false</isRecoverable>"),
       118, false, "9", "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(message("UpdateUI", c.payload), 0) << c.name;
    const ProductProgressRecord record = records().back();
    const FakeQVIMNeighbours::Texts texts = lastTexts();
    // 4 is kError from the header's RecordType.
    EXPECT_EQ(record.type, 4) << c.name;
    EXPECT_EQ(record.errorCode, c.code) << c.name;
    EXPECT_EQ(record.resumable, c.resumable) << c.name;
    EXPECT_EQ(texts.subErrorCode, c.subError) << c.name;
    EXPECT_EQ(texts.moreInfoLink, c.link) << c.name;
    // With no parameters, the param XML must be empty rather than an empty document.
    if (*c.params == '\0')
      EXPECT_EQ(texts.errorParamXml, "") << c.name;
    else
      EXPECT_EQ(Value(texts.errorParamXml, "/params/driveName"), c.params) << c.name;
    // The code is kept as the pending error that the next handleUserAction answers.
    EXPECT_EQ(panel().lastErrorCode(), c.code) << c.name;
  }
}

// The process name is the text after the first colon. Without a colon, it is the text after the
// first period, and with neither, it is the whole body. A leading space is kept, so "Quit these:
// Photo Viewer. Now" yields " Photo Viewer. Now" because the colon wins over the later period.
TEST_F(AppsPanelTest, ConflictingProcessPopupBecomesErrorNamingTheProcess) {
  const struct {
    const char* body;
    const char* process;
  } cases[] = {
      {"Quit these: Photo Viewer. Now", " Photo Viewer. Now"},
      {"Quit this. Photo Viewer", " Photo Viewer"},
      {"Photo Viewer", "Photo Viewer"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(message("ShowPopup", Popup("ConflictingProcess", c.body)), 0);
    const ProductProgressRecord record = records().back();
    EXPECT_EQ(record.type, 4);
    EXPECT_EQ(record.errorCode, 131);
    EXPECT_TRUE(record.resumable);
    // A popup error has no sub code, and the texts carry "(null)" in its place.
    EXPECT_EQ(lastTexts().subErrorCode, "(null)");
    KIVOUtils::XMLParser params;
    std::string name;
    ASSERT_TRUE(params.initWithXMLString(lastTexts().errorParamXml));
    ASSERT_TRUE(params.stringValueForXQuery("/params/conflictingProcess", name));
    EXPECT_EQ(name, c.process) << c.body;
  }
  // The popup stays unanswered until the user acts.
  EXPECT_TRUE(host_->take().empty());
}

// What the panel is sent for the user's action after what it reported last.
TEST_F(AppsPanelTest, UserActionsAfterEachKindOfErrorSendTheirDocument) {
  // `before` is fed to handleMessage first; a null `action` skips handleUserAction, leaving only
  // what the panel sent on its own, such as an Info popup answered at once with primary.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> before;  // panel messages
    const char* action;
    const char* context;
    const char* selectedPath;
    // "" when nothing is sent; else the message name and, for a user action,
    // propertyID|componentID|context|buttonClicked|componentMode.
    std::string expected;
  } cases[] = {
      {"other popup answered at once",
       {{"ShowPopup", Popup("Info", "x")}},
       nullptr,
       "",
       nullptr,
       "UserAction userActionAppsPopup|4015|popup-7|primary|(none)"},
      {"conflict retry",
       {{"ShowPopup", Popup("ConflictingProcess", "a: b")}},
       "retry",
       "",
       nullptr,
       "UserAction userActionAppsPopup|4015|popup-7|primary|(none)"},
      {"conflict cancel",
       {{"ShowPopup", Popup("ConflictingProcess", "a: b")}},
       "cancel",
       "",
       nullptr,
       "UserAction userActionAppsPopup|4015|popup-7|secondary|(none)"},
      {"conflict other word",
       {{"ShowPopup", Popup("ConflictingProcess", "a: b")}},
       "later",
       "",
       nullptr,
       ""},
      {"proxy cancel",
       {{"UpdateUI", ProductError("<errType>ProxyAuthenticationFailure</errType>")}},
       "cancel",
       "",
       nullptr,
       "UserAction (none)|(none)|(none)|(none)|(none)"},
      {"proxy other word",
       {{"UpdateUI", ProductError("<errType>ProxyAuthenticationFailure</errType>")}},
       "skip",
       "",
       nullptr,
       ""},
      {"global retry",
       {{"UpdateUI", GlobalError("<errType>InvalidUrl</errType>")}},
       "retry",
       "",
       nullptr,
       "UserAction productsAppErrorGlobalUserAction|4006|(none)|primary|retry"},
      {"product retry names the panel's context",
       {{"UpdateUI", ProductError("<errType>BadPath</errType>")}},
       "retry",
       "",
       nullptr,
       "UserAction userActionProperty|4004|ZOLM_27.1|(none)|retry"},
      {"given context wins",
       {},
       "cancel",
       "ABCD_3.0",
       nullptr,
       "UserAction userActionProperty|4004|ABCD_3.0|(none)|cancel"},
      {"no context known: code and version",
       {},
       "retry",
       "",
       nullptr,
       "UserAction userActionProperty|4004|ZOLM_27.1|(none)|retry"},
      {"selected path first",
       {{"UpdateUI", ProductError("<errType>BadPath</errType>")}},
       "retry",
       "",
       "/Volumes/Other",
       "ShowFileOpenDialog_Response /Volumes/Other;"
       "UserAction userActionProperty|4004|ZOLM_27.1|(none)|retry"},
  };
  // A fresh host per case gives a panel with no pending error or remembered product context.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto neighbours = std::make_unique<FakeQVIMNeighbours>();
    host_ = std::make_unique<RecordingHost>(std::move(neighbours));
    for (const auto& [name, payload] : c.before) ASSERT_EQ(message(name, payload), 0);
    // Cases with no selectedPath leave it null.
    if (c.action != nullptr) {
      AppsPanelUserAction action;
      action.action = c.action;
      action.selectedPath = c.selectedPath;
      EXPECT_EQ(panel().handleUserAction(action, c.context), 0);
    }
    std::string got;
    // Sends other than UserAction must be synchronous and are appended with their raw payload. A
    // UserAction must be asynchronous, always carries event "click", and is reduced to its five
    // fields.
    for (const Sent& sent : host_->take()) {
      EXPECT_EQ(sent.target, "AppsPanel_BL");
      if (!got.empty()) got += ";";
      if (sent.name != "UserAction") {
        EXPECT_FALSE(sent.isAsync);
        got += sent.name + " " + sent.payload;
        continue;
      }
      EXPECT_TRUE(sent.isAsync);
      const std::string at = "/propertyChange/data/applet/CommandLineArguments/";
      EXPECT_EQ(Value(sent.payload, at + "event"), "click");
      got += sent.name + " " + Value(sent.payload, "/propertyChange/propertyID") + "|" +
             Value(sent.payload, at + "componentID") + "|" + Value(sent.payload, at + "context") +
             "|" + Value(sent.payload, at + "buttonClicked") + "|" +
             Value(sent.payload, at + "componentMode");
    }
    EXPECT_EQ(got, c.expected);
    // A word other than retry or cancel sends nothing and leaves the error pending; every case
    // that sends something leaves lastErrorCode at 0.
    if (c.expected.empty())
      EXPECT_NE(panel().lastErrorCode(), 0);
    else
      EXPECT_EQ(panel().lastErrorCode(), 0);
  }
}

// Once the conflict popup has been answered, it is no longer pending, so the second retry falls
// through to the product's userActionProperty.
TEST_F(AppsPanelTest, AnsweredConflictLeavesTheNextRetryToTheProduct) {
  ASSERT_EQ(message("ShowPopup", Popup("ConflictingProcess", "a: b")), 0);
  AppsPanelUserAction retry;
  retry.action = "retry";
  (void)panel().handleUserAction(retry, "");
  (void)panel().handleUserAction(retry, "");
  const std::vector<Sent> sent = host_->take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Value(sent[0].payload, "/propertyChange/propertyID"), "userActionAppsPopup");
  EXPECT_EQ(Value(sent[1].payload, "/propertyChange/propertyID"), "userActionProperty");
}

// A popup answered at once while an error waits for the user leaves that
// error pending: the user's retry still answers it.
TEST_F(AppsPanelTest, PopupAnsweredAtOnceLeavesThePendingErrorToTheUser) {
  // Each case raises an error, then sends an Info popup, which the panel answers at once with
  // primary. The pending code must survive that answer, and the later retry must still reach the
  // pending error: fresh credentials for proxy authentication, the popup's primary button for a
  // conflict.
  const struct {
    const char* name;
    std::pair<std::string, std::string> error;  // the panel message that raised it
    int32_t pending;
    std::string retrySends;  // message name, and for a user action its propertyID|buttonClicked
  } cases[] = {
      {"proxy authentication",
       {"UpdateUI", ProductError("<errType>ProxyAuthenticationFailure</errType>")},
       124,
       "proxyCredentialsUpdated"},
      {"conflicting process",
       {"ShowPopup", Popup("ConflictingProcess", "a: b")},
       131,
       "UserAction userActionAppsPopup|primary"},
  };
  // Each case uses a new host and neighbours, so only that case's error is pending.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = std::make_unique<RecordingHost>(std::make_unique<FakeQVIMNeighbours>());
    ASSERT_EQ(message(c.error.first, c.error.second), 0);
    ASSERT_EQ(message("ShowPopup", Popup("Info", "x")), 0);
    EXPECT_EQ(panel().lastErrorCode(), c.pending);
    std::vector<Sent> sent = host_->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Value(sent[0].payload, "/propertyChange/propertyID"), "userActionAppsPopup");

    AppsPanelUserAction retry;
    retry.action = "retry";
    (void)panel().handleUserAction(retry, "");
    sent = host_->take();
    ASSERT_EQ(sent.size(), 1u);
    std::string got = sent[0].name;
    if (sent[0].name == "UserAction")
      got +=
          " " + Value(sent[0].payload, "/propertyChange/propertyID") + "|" +
          Value(sent[0].payload, "/propertyChange/data/applet/CommandLineArguments/buttonClicked");
    EXPECT_EQ(got, c.retrySends);
    EXPECT_EQ(panel().lastErrorCode(), 0);
  }
}

// The retry sends proxyCredentialsUpdated asynchronously. The user comes from the action, the
// unset password arrives empty, and fSaveProxyCredentials reads "false". The retry also clears the
// pending 124.
TEST_F(AppsPanelTest, ProxyRetrySendsTheGivenCredentialsAndClearsTheError) {
  ASSERT_EQ(message("UpdateUI", ProductError("<errType>ProxyAuthenticationFailure</errType>")), 0);
  EXPECT_EQ(panel().lastErrorCode(), 124);
  AppsPanelUserAction retry;
  retry.action = "retry";
  retry.proxyUser = "proxy-user";
  (void)panel().handleUserAction(retry, "");
  const std::vector<Sent> sent = host_->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "proxyCredentialsUpdated");
  EXPECT_TRUE(sent[0].isAsync);
  EXPECT_EQ(Value(sent[0].payload, "/proxy-preferences/proxy-user"), "proxy-user");
  EXPECT_EQ(Value(sent[0].payload, "/proxy-preferences/proxy-password"), "");
  EXPECT_EQ(Value(sent[0].payload, "/proxy-preferences/fSaveProxyCredentials"), "false");
  EXPECT_EQ(panel().lastErrorCode(), 0);
}

// The first cancel names the failed product, and the second falls back to the launch product's
// ZOLM_27.1, because the name is consumed by one action.
TEST_F(AppsPanelTest, FailedProductInstalledAlongsideIsNamedOnceByTheNextAction) {
  panel().setFailedProduct("XYZ_21.0");
  AppsPanelUserAction cancel;
  cancel.action = "cancel";
  (void)panel().handleUserAction(cancel, "");
  (void)panel().handleUserAction(cancel, "");
  const std::vector<Sent> sent = host_->take();
  ASSERT_EQ(sent.size(), 2u);
  const std::string context = "/propertyChange/data/applet/CommandLineArguments/context";
  EXPECT_EQ(Value(sent[0].payload, context), "XYZ_21.0");
  EXPECT_EQ(Value(sent[1].payload, context), "ZOLM_27.1");
}

TEST_F(AppsPanelTest, ProductListUpdatesByContext) {
  // Products listed as contributors are installed alongside and produce no record.
  fake_->contributors = {"CONT"};
  // A product of the launch code with and without a version, and none.
  ASSERT_EQ(message("UpdateUI", Progress("30")), 0);
  // A context of the launch code without a version still counts as the launch product.
  ASSERT_EQ(message("UpdateUI", ProductUpdate("ZOLM",
                                              "<mode>progress</mode><progress>35"
                                              "</progress>")),
            0);
  // An empty context counts too; installationComplete gives a kInstalled record at 100, not passed
  // through Relayed.
  ASSERT_EQ(message("UpdateUI", ProductUpdate("", "<mode>installationComplete</mode>")), 0);
  // A product installed alongside and a refresh: nothing.
  ASSERT_EQ(message("UpdateUI", ProductUpdate("CONT_1.0", "<mode>progress</mode>")), 0);
  const std::string refresh =
      "<xmldata><propertyChange><propertyID>productsAppListChanged</propertyID><data>"
      "<productsInfo><actionDetails><RefreshAll/></actionDetails><objects><object><context>"
      "ZOLM_27.1</context><mode>installationComplete</mode></object></objects></productsInfo>"
      "</data></propertyChange></xmldata>";
  // A RefreshAll update is ignored even though it reports installationComplete.
  ASSERT_EQ(message("UpdateUI", refresh), 0);
  // Another product the panel installs: cancelled once, and only when it can be.
  const std::string other =
      ProductUpdate("OTHR_2.0", "<mode>progress</mode><isCanceledEnabled>true</isCanceledEnabled>");
  // Without isCanceledEnabled, another product is neither cancelled nor recorded.
  ASSERT_EQ(message("UpdateUI", ProductUpdate("NOPE_1.0", "<mode>progress</mode>")), 0);
  ASSERT_EQ(message("UpdateUI", other), 0);
  // The repeat finds OTHR_2.0 already cancelled and sends nothing more.
  ASSERT_EQ(message("UpdateUI", other), 0);

  const std::vector<ProductProgressRecord> got = records();
  // Expected records: progress at Relayed(30) = 37, progress at Relayed(35) = 41.5, completion,
  // and kOtherProductCancelled for OTHR_2.0.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].type, 2);
  EXPECT_FLOAT_EQ(got[0].progress, Relayed(30));
  EXPECT_EQ(got[1].type, 2);
  EXPECT_FLOAT_EQ(got[1].progress, Relayed(35));
  EXPECT_EQ(got[2].type, 3);
  EXPECT_FLOAT_EQ(got[2].progress, 100);
  EXPECT_EQ(got[3].type, 5);
  EXPECT_EQ(lastTexts().context, "OTHR_2.0");
  EXPECT_EQ(got[3].errorCode, 0);
  // The only send is the cancel for OTHR_2.0, with component 4004 and mode "cancel".
  const std::vector<Sent> sent = host_->take();
  ASSERT_EQ(sent.size(), 1u);
  const std::string at = "/propertyChange/data/applet/CommandLineArguments/";
  EXPECT_EQ(Value(sent[0].payload, at + "componentID"), "4004");
  EXPECT_EQ(Value(sent[0].payload, at + "context"), "OTHR_2.0");
  EXPECT_EQ(Value(sent[0].payload, at + "componentMode"), "cancel");
  EXPECT_TRUE(panel().panelReady());
  // The fake's pre-launch counter must read 2 after these updates.
  EXPECT_EQ(fake_->preLaunches.load(), 2);
}

TEST_F(AppsPanelTest, MessagesThatAreNotXmlAreRefusedAndTheRestRouted) {
  fake_->contributors = {"CONT"};
  // A payload that is not XML is refused with 1 before the message name is looked at.
  EXPECT_EQ(message("UpdateUI", "not xml"), 1);
  // An unknown name is accepted but does nothing, and it does not make the panel ready.
  EXPECT_EQ(message("Whatever", "<x/>"), 0);
  EXPECT_FALSE(panel().panelReady());
  // Names ending in AutoInstallAppsStatus or ProductDeploymentEvent are forwarded to the fake with
  // their payload, whatever the prefix.
  EXPECT_EQ(message("any.oqvx.app.AutoInstallAppsStatus", "<a/>"), 0);
  EXPECT_EQ(message("any.oqvx.app.ProductDeploymentEvent", "<b/>"), 0);
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"status <a/>", "event <b/>"}));
  // UpdateHeaderBar makes the panel ready without recording or sending anything.
  EXPECT_EQ(message("UpdateHeaderBar", "<xmldata/>"), 0);
  EXPECT_TRUE(panel().panelReady());
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(host_->take().empty());
}

TEST_F(AppsPanelTest, ExtractionTicksKeepTheProgressMovingAndCountAgainstLaterProgress) {
  // A 2 ms period makes ticks arrive quickly so the wait below finishes soon.
  panel().setTickPeriod(std::chrono::milliseconds(2));
  // Progress 40 becomes the extraction base, and the first tick record reads 41.
  ASSERT_EQ(message("UpdateUI", Progress("40")), 0);
  ASSERT_EQ(message("UpdateUI", Progress("0", "Extracting")), 0);
  // The header bar does not stop the ticks; the first tick after 40 is 41.
  ASSERT_EQ(message("UpdateHeaderBar", "<xmldata/>"), 0);
  // Waits for the progress record plus the tick records before sending the next progress.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return records().size() >= 4; },
                                         std::chrono::seconds(60), "two extraction ticks"));
  // A progress message stops the ticking thread, and its value is scaled by the ticks so far.
  ASSERT_EQ(message("UpdateUI", Progress("40")), 0);
  std::vector<ProductProgressRecord> got = records();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[1].type, 1);
  EXPECT_FLOAT_EQ(got[1].progress, Relayed(41));
  int32_t ticks = 0;
  for (const ProductProgressRecord& record : got) ticks += record.type == 1 ? 1 : 0;
  // Each tick spreads the progress over one more step of a hundred.
  EXPECT_EQ(got.back().type, 2);
  // With t ticks, the panel's 40 becomes (40 + t) * 100 / (t + 100) in integer arithmetic. For
  // example, with t = 2 that is 4200 / 102 = 41, relayed as 46.9.
  EXPECT_FLOAT_EQ(got.back().progress,
                  Relayed(static_cast<float>((40 + ticks) * 100 / (ticks + 100))));
  // The progress message stopped the thread: no tick follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // After the stop, no further tick record appears.
  EXPECT_EQ(records().size(), got.size());
}

TEST_F(AppsPanelTest, HostileProgressDoesNotOverflow) {
  // A value far beyond int32 still yields a progress record, and it clamps the extraction base
  // instead of wrapping.
  ASSERT_EQ(message("UpdateUI", Progress("99999999999999")), 0);
  EXPECT_EQ(records().back().type, 2);
  EXPECT_EQ(panel().extractionBase(), INT32_MAX);
}

// For both hub and non-hub launches, startInstallation sends one payload twice, synchronously:
// ProcessCommandLine to Core and $ProcessCommandLine to the applet. The payload carries mode
// dizProductInstall and noCFU true. inputXmlPath comes from the launch config only when the launch
// is not a hub app.
TEST_F(AppsPanelTest, StartInstallationSendsTheCommandLineToCoreAndPanel) {
  for (const bool hub : {false, true}) {
    fake_->hubApp = hub;
    fake_->launchConfig = "/tmp/x/productInfo.xml";
    EXPECT_EQ(panel().startInstallation(), 0);
    // take() is called on each pass, so the second pass sees only its own two sends.
    const std::vector<Sent> sent = host_->take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "Core");
    EXPECT_EQ(sent[0].name, "ProcessCommandLine");
    EXPECT_EQ(sent[1].target, "AppsPanel_BL");
    EXPECT_EQ(sent[1].name, "$ProcessCommandLine");
    EXPECT_EQ(sent[0].payload, sent[1].payload);
    EXPECT_FALSE(sent[0].isAsync || sent[1].isAsync);
    EXPECT_EQ(Value(sent[1].payload, "/CommandLineArguments/mode"), "dizProductInstall");
    EXPECT_EQ(Value(sent[1].payload, "/CommandLineArguments/noCFU"), "true");
    EXPECT_EQ(Value(sent[1].payload, "/CommandLineArguments/inputXmlPath"),
              hub ? "(none)" : "/tmp/x/productInfo.xml");
  }
}

}  // namespace
