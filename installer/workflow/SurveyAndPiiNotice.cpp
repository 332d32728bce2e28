/*
 * Runs the survey and personal-data notice steps from the run's facts, asking the neighbours for
 * the survey, the stored acceptance and the signed-in account. Each decision is recorded as an
 * ingest event and moves the shared state on. The survey step ends in SHOWING_SURVEY_SCREEN or
 * SHOW_PII_SCREEN, so the survey always comes before the notice.
 */
#include "installer/workflow/SurveyAndPiiNotice.h"

#include "app/workflow/WorkflowState.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

SurveyAndPiiNotice::SurveyAndPiiNotice(WorkflowNeighbours& neighbours, WorkflowSharedState& shared)
    : neighbours_(neighbours), shared_(shared) {}

void SurveyAndPiiNotice::showSurveyScreen(const WorkflowRunFacts& facts) {
  const char* skippedValue = "skipped";
  if (facts.surveyEnabled) {
    neighbours_.prepareSurvey();
    const int result = neighbours_.fetchSurvey();
    // Any fetch result but 2 shows the survey. On 2 the skip event records survey-filled as "yes",
    // while a disabled survey records "skipped".
    if (result != 2) {
      shared_.setState(SHOWING_SURVEY_SCREEN);
      neighbours_.showSurveyScreen(result);
      neighbours_.sendSurveyLoadBeacon();
      return neighbours_.ingestEvent("", "Survey", "check", "survey-filled", "no", {});
    }
    skippedValue = "yes";
  }
  neighbours_.zirEvent("rez-survey-skipped");
  neighbours_.ingestEvent("rez-survey-skipped", "Survey", "check", "survey-filled", skippedValue,
                          {});
  shared_.setState(SHOW_PII_SCREEN);
}

void SurveyAndPiiNotice::surveyScreenShown() {
  neighbours_.stampLastActivity();
  // The block names the spinner screen before the survey is submitted, so it holds that screen for
  // the whole submission.
  shared_.withBlock([](WorkflowStateBlock& b) { b.screen = SPINNER_AFTER_SURVEY_SCREEN; });
  neighbours_.showSpinnerScreen();
  neighbours_.submitSurvey();
  shared_.setState(SHOW_PII_SCREEN);
}

void SurveyAndPiiNotice::showPiiScreen(const WorkflowRunFacts& facts, bool piiNotice) {
  // With the switch on, the notice belongs to the welcome screen and no event is sent here: a
  // notice shown there goes to PII_SCREEN_SHOWN to save its answer, else the run goes straight to
  // the main screen.
  if (facts.elevationSsoPiiSwitch)
    return shared_.setState(piiNotice ? PII_SCREEN_SHOWN : SHOW_MAIN_SCREEN);
  if (!facts.piiEnabled) {
    neighbours_.zirEvent("rez-pii-skipped");
    neighbours_.ingestEvent("rez-pii-skipped", "PII", "check", "pii-accepted-on-device", "skipped",
                            {});
    return shared_.setState(SHOW_MAIN_SCREEN);
  }
  if (!neighbours_.isPIINoticeAccepted()) {
    neighbours_.ingestEvent("", "PII", "check", "pii-accepted-on-device", "no", {});
    shared_.setState(SHOWING_PII_SCREEN);
    return neighbours_.showPiiScreen();
  }
  neighbours_.ingestEvent("rez-pii-already-accepted", "PII", "check", "pii-accepted-on-device",
                          "yes", {});
  // An acceptance already on the device is still reported as consent, with the locale and the
  // signed-in account id.
  neighbours_.sendDataCollectionConsentEvent(
      {{"locale", facts.locale}, {"oravoID", neighbours_.signedInAccountId()}}, true);
  shared_.setState(SHOW_MAIN_SCREEN);
}

void SurveyAndPiiNotice::piiScreenShown(bool piiNotice) {
  // The flag is stored as given, accepted or not, before the main screen.
  neighbours_.savePIINoticeAcceptance(piiNotice);
  shared_.setState(SHOW_MAIN_SCREEN);
}
