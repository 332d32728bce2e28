#pragma once

struct WorkflowRunFacts;
class WorkflowNeighbours;
class WorkflowSharedState;

// The survey and the personal-data notice, in the unelevated parent or the
// single process: fetches the survey and shows it unless it is disabled or
// already filled, submits it, shows the notice unless it is disabled or was
// accepted on this device, and records its acceptance. A step that shows a
// screen enters its waiting state first: the page answers on the main
// thread, possibly before the step has returned.
//
// Threads: the workflow thread only.
class SurveyAndPiiNotice {
 public:
  // Everything given outlives this object.
  SurveyAndPiiNotice(WorkflowNeighbours& neighbours, WorkflowSharedState& shared);
  SurveyAndPiiNotice(const SurveyAndPiiNotice&) = delete;
  SurveyAndPiiNotice& operator=(const SurveyAndPiiNotice&) = delete;

  // SHOW_SURVEY_SCREEN.
  void showSurveyScreen(const WorkflowRunFacts& facts);
  // SURVEY_SCREEN_SHOWN.
  void surveyScreenShown();
  // SHOW_PII_SCREEN. `piiNotice`: the welcome screen showed the notice.
  void showPiiScreen(const WorkflowRunFacts& facts, bool piiNotice);
  // PII_SCREEN_SHOWN: the acceptance, given on the welcome screen
  // (`piiNotice`) or on the notice's own screen.
  void piiScreenShown(bool piiNotice);

 private:
  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
};
