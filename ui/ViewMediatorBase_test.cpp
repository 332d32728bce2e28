/*
 * Checks each program-to-page builder against a recording mediator and fake neighbours: the single
 * message it sends, its exact data text, the screen it records and the analytics records it
 * leaves. A table-driven test runs every builder once. Further tests walk every button kind of the
 * error alert, the quit feedback options for each screen and welcome-flag mix, the lifetime of the
 * welcome flags, and the proxy record that appears only once. Expected data are exact strings, so
 * a change in key order, quoting or trailing newline from either JSON writer makes them fail.
 */
#include "ui/ViewMediatorBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "ui/ViewMediatorBase.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"
#include "ui/testing/RecordingViewMediator.h"

namespace {

using testing_support::FakeViewMediatorNeighbours;
using testing_support::RecordedAnalytics;
using testing_support::RecordingViewMediator;
using Strings = std::vector<std::string>;

constexpr char kStuck[] = "InstallerStuck";

// Arranges a product that the main-screen case expects to get progressUpdateTime "200" and
// showCarousel "true".
void DesktopApp(FakeViewMediatorNeighbours& app) {
  app.product.SetValue("sapCode", "KQVC");
  app.product.SetValue("showCarousel", "true");
}

// The test switch of the elevation, single sign-on and notice variant, for
// an English run.
void FeedbackSwitchOn(FakeViewMediatorNeighbours& app) {
  app.product.SetRunFacts("en_US", std::string("gswb8"));
}

TEST(ViewMediatorBuilders, SendTheMessagesTheirScreensAndAnalytics) {
  // arrange may be empty and runs on the fake before the mediator is built. zir and ingest hold
  // what RecordedAnalytics::Zir() and Ingest() must return after the build, e.g.
  // "rez-survey|Survey|render|survey|".
  struct Case {
    const char* name;
    std::function<void(FakeViewMediatorNeighbours&)> arrange;
    std::function<void(ViewMediatorBase&)> build;
    std::string message;
    std::string data;
    std::optional<uint32_t> screen;  // recorded in the workflow, if any
    Strings zir;
    Strings ingest;
  };
  // The expected texts show both writers: ViewMessageJson::Write output is key-sorted and ends
  // with a newline (see the welcome case), while ViewMessageParams's toJson output has none (see
  // the progress cases). FlagText values are quoted; the welcome flags are bare booleans.
  const Case cases[] = {
      {"spinner",
       {},
       [](ViewMediatorBase& m) { m.showSpinnerScreen(); },
       "showSpinnerScreen",
       "",
       std::nullopt,
       {},
       {}},
      {"web SSO polling",
       {},
       [](ViewMediatorBase& m) { m.showWebSSOPollingScreen(); },
       "showWebSSOPollingScreen",
       "",
       std::nullopt,
       {},
       {}},
      {"welcome",
       {},
       [](ViewMediatorBase& m) { m.showWelcomeScreen(true, false, true); },
       "showWelcomeScreen",
       "{\"showElevationInfo\":true,\"showPIINotice\":true,\"showSSOInfo\":false}\n",
       WELCOME_SCREEN,
       {},
       {}},
      {"survey with common questions filled",
       {},
       [](ViewMediatorBase& m) { m.showSurveyScreen(1); },
       "showSurveyScreen",
       "{\"surveyQuestionsAlreadyFilled\":\"1\"}\n",
       SURVEY_SCREEN,
       {"rez-survey survey-common-questions-skipped=true"},
       {"rez-survey|Survey|render|survey|"}},
      {"survey with nothing filled",
       {},
       [](ViewMediatorBase& m) { m.showSurveyScreen(0); },
       "showSurveyScreen",
       "{\"surveyQuestionsAlreadyFilled\":\"0\"}\n",
       SURVEY_SCREEN,
       {"rez-survey survey-common-questions-skipped=false"},
       {"rez-survey|Survey|render|survey|"}},
      {"survey with two filled",
       {},
       [](ViewMediatorBase& m) { m.showSurveyScreen(2); },
       "showSurveyScreen",
       "{\"surveyQuestionsAlreadyFilled\":\"2\"}\n",
       SURVEY_SCREEN,
       {"rez-survey survey-common-questions-skipped=false"},
       {"rez-survey|Survey|render|survey|"}},
      {"personal-data notice",
       {},
       [](ViewMediatorBase& m) { m.showPiiScreen(); },
       "showPiiScreen",
       "",
       PII_SCREEN,
       {"rez-pii-notice"},
       {"rez-pii-notice|PII|render|screen|"}},
      {"main screen of the desktop app",
       &DesktopApp,
       [](ViewMediatorBase& m) { m.showMainScreen(); },
       "showMainScreen",
       "{\"progressUpdateTime\":\"200\",\"showCarousel\":\"true\","
       "\"tarvikActionUrl\":\"https://cards.example/card1\"}\n",
       MAIN_SCREEN,
       {"rez-window-load"},
       {"rez-window-load|QVI Install|render|screen|"}},
      {"main screen of another product",
       [](FakeViewMediatorNeighbours& app) {
         // With this sap code and no carousel value set, the expectations give progressUpdateTime
         // "1000" and showCarousel "false".
         app.product.SetValue("sapCode", "PHSP");
         // An empty card URL must still appear in the data, as an empty string.
         app.answers.tarvikUrl = "";
       },
       [](ViewMediatorBase& m) { m.showMainScreen(); },
       "showMainScreen",
       "{\"progressUpdateTime\":\"1000\",\"showCarousel\":\"false\",\"tarvikActionUrl\":\"\"}\n",
       MAIN_SCREEN,
       {"rez-window-load"},
       {"rez-window-load|QVI Install|render|screen|"}},
      {"error alert",
       [](FakeViewMediatorNeighbours& app) {
         // systemRequirementURL comes from the neighbours, not from the builder's arguments.
         app.answers.systemRequirementUrl = "https://help.example/req";
       },
       [](ViewMediatorBase& m) {
         // The quoted title checks escaping: No "network" must come out as No \"network\" inside
         // the data.
         m.showErrorAlert("Network", 2, "E 17", "p=1", "No \"network\"", "https://more", true);
       },
       "showErrorAlert",
       "{\"appendParamsAtEnd\":\"true\",\"errorCode\":\"E 17\",\"errorParam\":\"p=1\","
       "\"errorTitle\":\"No \\\"network\\\"\",\"errorType\":\"Network\","
       "\"moreInfoLink\":\"https://more\",\"showContinue\":\"false\",\"showOpen\":\"false\","
       "\"showRetry\":\"true\",\"showYes\":\"false\","
       "\"systemRequirementURL\":\"https://help.example/req\"}\n",
       std::nullopt,
       {},
       {}},
      {"path error alert",
       {},
       [](ViewMediatorBase& m) {
         m.showPathErrorAlert("Title", "Text", "/Volumes/Stick", true, "param");
       },
       "showPathErrorAlert",
       "{\"alertText\":\"Text\",\"alertTitle\":\"Title\",\"errorParam\":\"param\","
       "\"incorrectLocation\":\"true\",\"installLocation\":\"/Volumes/Stick\","
       "\"showAlertIcon\":\"true\"}\n",
       std::nullopt,
       {},
       {}},
      {"compatibility alert passes the caller's text",
       {},
       [](ViewMediatorBase& m) { m.showCompatibilityErrorAlert("{\"os\" : \"10.9\"}"); },
       "showCompatibilityErrorAlert",
       "{\"os\" : \"10.9\"}",
       std::nullopt,
       {},
       {}},
      {"proxy alert",
       {},
       [](ViewMediatorBase& m) { m.showProxyAlert(); },
       "showProxyAlert",
       "",
       std::nullopt,
       {"rez-proxy-mode"},
       {}},
      {"desktop-app progress",
       {},
       [](ViewMediatorBase& m) { m.updateOQVProgress(57, true); },
       "updateOQVProgress",
       R"({"isCancelEnabled":"true","progress":"57"})",
       std::nullopt,
       {},
       {}},
      {"product progress",
       {},
       [](ViewMediatorBase& m) { m.updateProductProgress(3); },
       "updateProductProgress",
       R"({"progress":"3"})",
       std::nullopt,
       {},
       {}},
      {"weightage 0 left out",
       {},
       [](ViewMediatorBase& m) { m.updateOQVInstallWeightage("1234", 0); },
       "updateOQVInstallWeightage",
       R"({"oqvSize":"1234"})",
       std::nullopt,
       {},
       {}},
      {"weightage",
       {},
       [](ViewMediatorBase& m) { m.updateOQVInstallWeightage("", 80); },
       "updateOQVInstallWeightage",
       R"({"oqvSize":"","weightage":"80"})",
       std::nullopt,
       {},
       {}},
      {"cancel button",
       {},
       [](ViewMediatorBase& m) { m.updateCancelButtonState(false); },
       "updateCancelButtonState",
       R"({"enabled":"false"})",
       std::nullopt,
       {},
       {}},
      {"quit confirmation",
       [](FakeViewMediatorNeighbours& app) { app.screen = MAIN_SCREEN; },
       [](ViewMediatorBase& m) { m.showQuitConfirmation(); },
       "showQuitConfirmation",
       "{\"feedbackOptions\":[\"InstallerStuck\",\"TakingTooLong\",\"ChangedMind\","
       "\"SomethingElse\"],\"isMessageFromNative\":\"true\","
       "\"showQuitConfirmationFeedback\":false}\n",
       std::nullopt,
       {},
       {"|QVI Install|render|feedback|"}},
      {"quit confirmation asking for feedback",
       [](FakeViewMediatorNeighbours& app) {
         // The switch makes showQuitConfirmationFeedback true. The expected ingest record carries
         // "PII" where the main-screen case carries "QVI Install", even though the builder passes
         // an empty subcategory both times.
         FeedbackSwitchOn(app);
         app.screen = PII_SCREEN;
       },
       [](ViewMediatorBase& m) { m.showQuitConfirmation(); },
       "showQuitConfirmation",
       "{\"feedbackOptions\":[\"NoDataCollected\",\"ChangedMind\",\"SomethingElse\"],"
       "\"isMessageFromNative\":\"true\",\"showQuitConfirmationFeedback\":true}\n",
       std::nullopt,
       {},
       {"|PII|render|feedback|"}},
      {"quitting",
       {},
       [](ViewMediatorBase& m) { m.showQuittingScreen(); },
       "showQuittingScreen",
       "",
       std::nullopt,
       {},
       {}},
      {"launching the product",
       {},
       [](ViewMediatorBase& m) { m.showLaunchingProductScreen(); },
       "showLaunchingProductScreen",
       "",
       LAUNCH_SCREEN,
       {},
       {}},
      {"default content",
       {},
       [](ViewMediatorBase& m) { m.showDefaultContent("https://cards.example/x?a=1&b=2"); },
       "showDefaultContent",
       R"({"errorURL":"https://cards.example/x?a=1&b=2"})",
       std::nullopt,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedAnalytics analytics;
    FakeViewMediatorNeighbours app;
    // Starting from 99, a screen no builder records, lets the screen check tell a builder that
    // recorded nothing from one that recorded its own screen; arrange may replace the value.
    app.screen = 99;
    if (c.arrange) c.arrange(app);
    // Copied after arrange, so the analytics recorder sees the same screen as the fake neighbours.
    analytics.neighbours.screen = app.screen;
    const uint32_t screenBefore = app.screen;
    RecordingViewMediator mediator(app);
    c.build(mediator);
    // Exactly one message per builder. The screen check then expects either the case's screen or,
    // when it gives none, the unchanged starting value.
    ASSERT_EQ(mediator.sent.size(), 1u);
    EXPECT_EQ(mediator.sent[0].first, c.message);
    EXPECT_EQ(mediator.sent[0].second, c.data);
    EXPECT_EQ(app.screen, c.screen.value_or(screenBefore));
    // Each pass makes its own RecordedAnalytics before the build, and the expected lists hold only
    // that case's records.
    EXPECT_EQ(RecordedAnalytics::Zir(), c.zir);
    EXPECT_EQ(RecordedAnalytics::Ingest(), c.ingest);
  }
}

TEST(ViewMediatorBuilders, ErrorAlertShowsOneButtonOfItsKind) {
  struct Case {
    int buttonKind;
    const char* showOpen;
    const char* showRetry;
    const char* showContinue;
    const char* showYes;
  };
  // Kinds 0, 5 and -1 lie outside 1 to 4 and must leave all four flags "false", so no button is
  // shown by default.
  const Case cases[] = {
      {0, "false", "false", "false", "false"},  {1, "true", "false", "false", "false"},
      {2, "false", "true", "false", "false"},   {3, "false", "false", "true", "false"},
      {4, "false", "false", "false", "true"},   {5, "false", "false", "false", "false"},
      {-1, "false", "false", "false", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttonKind);
    FakeViewMediatorNeighbours app;
    RecordingViewMediator mediator(app);
    mediator.showErrorAlert("T", c.buttonKind, "", "", "", "", false);
    ASSERT_EQ(mediator.sent.size(), 1u);
    const std::string& data = mediator.sent[0].second;
    // Each flag is searched for as a quoted key and value anywhere in the data, so the check does
    // not depend on key order.
    EXPECT_NE(data.find(std::string("\"showOpen\":\"") + c.showOpen + "\""), std::string::npos);
    EXPECT_NE(data.find(std::string("\"showRetry\":\"") + c.showRetry + "\""), std::string::npos);
    EXPECT_NE(data.find(std::string("\"showContinue\":\"") + c.showContinue + "\""),
              std::string::npos);
    EXPECT_NE(data.find(std::string("\"showYes\":\"") + c.showYes + "\""), std::string::npos);
  }
}

TEST(ViewMediatorBuilders, QuitFeedbackOptionsFollowTheScreenAndTheWelcomeFlags) {
  struct Case {
    const char* name;
    uint32_t screen;
    bool elevation, sso, notice;
    Strings expected;
  };
  // These are the fixed lists returned outside the welcome screen. Flags set in those cases must
  // not change them: the notice screen with all three flags set still gets data.
  const Strings early = {kStuck, "TakingTooLong", "InstallDifferentApp", "ChangedMind",
                         "SomethingElse"};
  const Strings late = {kStuck, "TakingTooLong", "ChangedMind", "SomethingElse"};
  const Strings rivo = {"NoOravoID", "CantRememberOravoID", "InstallDifferentApp", "ChangedMind",
                        "SomethingElse"};
  const Strings data = {"NoDataCollected", "ChangedMind", "SomethingElse"};
  const Case cases[] = {
      {"no screen", NO_SCREEN, true, true, true, early},
      {"spinner before welcome", SPINNER_BEFORE_WELCOME_SCREEN, false, false, false, early},
      {"spinner between welcome and sign-in", SPINNER_BETWEEN_WELCOME_RIVO, false, false, false,
       early},
      {"spinner before type-3 sign-in", SPINNER_BEFORE_RIVO_TYPE3, false, false, false, early},
      {"spinner before web SSO polling", SPINNER_BEFORE_WEBSSO_POLLING_SCREEN, false, false, false,
       early},
      {"welcome, nothing shown",
       WELCOME_SCREEN,
       false,
       false,
       false,
       {"InstallDifferentApp", "ChangedMind", "SomethingElse"}},
      {"welcome with SSO",
       WELCOME_SCREEN,
       false,
       true,
       false,
       {"NoOravoID", "CantRememberOravoID", "InstallDifferentApp", "ChangedMind", "SomethingElse"}},
      {"welcome with elevation",
       WELCOME_SCREEN,
       true,
       false,
       false,
       {"DontKnowAdmin", "NoPermissions", "InstallDifferentApp", "ChangedMind", "SomethingElse"}},
      {"welcome with the notice",
       WELCOME_SCREEN,
       false,
       false,
       true,
       {"NoDataCollected", "InstallDifferentApp", "ChangedMind", "SomethingElse"}},
      {"welcome with elevation and SSO",
       WELCOME_SCREEN,
       true,
       true,
       false,
       {"NoOravoID", "CantRememberOravoID", "DontKnowAdmin", "InstallDifferentApp",
        "SomethingElse"}},
      {"welcome with everything",
       WELCOME_SCREEN,
       true,
       true,
       true,
       {"NoOravoID", "CantRememberOravoID", "DontKnowAdmin", "NoDataCollected",
        "InstallDifferentApp", "SomethingElse"}},
      {"sign-in", RIVO_SCREEN, true, false, true, rivo},
      {"survey", SURVEY_SCREEN, false, false, false, data},
      {"notice screen", PII_SCREEN, true, true, true, data},
      {"main screen", MAIN_SCREEN, true, true, true, late},
      {"spinner after type-3 sign-in", SPINNER_AFTER_RIVO_TYPE3, false, false, false, late},
      {"launch screen", LAUNCH_SCREEN, false, false, false, late},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeViewMediatorNeighbours app;
    RecordingViewMediator mediator(app);
    // The welcome screen is shown only to store the flags; the screen is then overwritten. The
    // options therefore come from c.screen with those flags, so RIVO_SCREEN with elevation and the
    // notice still gives rivo.
    mediator.showWelcomeScreen(c.elevation, c.sso, c.notice);
    app.screen = c.screen;
    mediator.showQuitConfirmation();
    // The first message is the welcome screen's; the quit confirmation is the second.
    ASSERT_EQ(mediator.sent.size(), 2u);
    std::string expected = "{\"feedbackOptions\":[";
    for (size_t i = 0; i < c.expected.size(); ++i)
      expected += (i == 0 ? "\"" : ",\"") + c.expected[i] + "\"";
    // No test switch is set here, so showQuitConfirmationFeedback is always the bare false.
    expected += "],\"isMessageFromNative\":\"true\",\"showQuitConfirmationFeedback\":false}\n";
    EXPECT_EQ(mediator.sent[1].second, expected);
  }
}

// All flags read false before any welcome screen. Each call replaces all three, so a flag set by
// the first call is cleared by the second, and neither call touches the social sign-in flag.
TEST(ViewMediatorBuilders, WelcomeFlagsStartFalseAndFollowTheLastWelcomeScreen) {
  FakeViewMediatorNeighbours app;
  RecordingViewMediator mediator(app);
  EXPECT_FALSE(mediator.isShowElevationInfo());
  EXPECT_FALSE(mediator.isShowSSOInfo());
  EXPECT_FALSE(mediator.isShowPIINotice());
  EXPECT_FALSE(mediator.isSocialSignInStarted());
  mediator.showWelcomeScreen(true, false, true);
  EXPECT_TRUE(mediator.isShowElevationInfo());
  EXPECT_FALSE(mediator.isShowSSOInfo());
  EXPECT_TRUE(mediator.isShowPIINotice());
  mediator.showWelcomeScreen(false, true, false);
  EXPECT_FALSE(mediator.isShowElevationInfo());
  EXPECT_TRUE(mediator.isShowSSOInfo());
  EXPECT_FALSE(mediator.isShowPIINotice());
  EXPECT_FALSE(mediator.isSocialSignInStarted());
}

// Both calls send the alert, but only one rez-proxy-mode record may appear.
TEST(ViewMediatorBuilders, ProxyModeIsRecordedOnlyForTheFirstAlert) {
  RecordedAnalytics analytics;
  FakeViewMediatorNeighbours app;
  RecordingViewMediator mediator(app);
  mediator.showProxyAlert();
  mediator.showProxyAlert();
  EXPECT_EQ(mediator.sent.size(), 2u);
  EXPECT_EQ(RecordedAnalytics::Zir(), Strings{"rez-proxy-mode"});
}

}  // namespace
