#pragma once

struct WorkflowRunFacts;
class WorkflowFailure;
class WorkflowNeighbours;
class WorkflowSharedState;

// The welcome screen and the sign-in, in the unelevated parent or the single
// process: decides what the welcome screen offers (the elevation notice, web
// single sign-on, the personal-data notice) or skips it, starts the sign-in
// view unless a user is already signed in, and completes the sign-in. A step
// that shows a screen enters its waiting state first: the page answers on the
// main thread, possibly before the step has returned.
//
// Threads: the workflow thread only.
class WelcomeAndSignIn {
 public:
  // Everything given outlives this object.
  WelcomeAndSignIn(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                   WorkflowFailure& failure);
  WelcomeAndSignIn(const WelcomeAndSignIn&) = delete;
  WelcomeAndSignIn& operator=(const WelcomeAndSignIn&) = delete;

  // SHOW_WELCOME_SCREEN.
  void showWelcomeScreen(const WorkflowRunFacts& facts);
  // START_SIGNIN_WORKFLOW.
  void startSignIn();
  // SIGNIN_COMPLETE.
  void signInComplete(const WorkflowRunFacts& facts);

  // The personal-data notice was shown on the welcome screen: it was not
  // accepted on this device ("Elevation+SSO+PII" variant only).
  bool piiNotice() const { return piiNotice_; }

 private:
  // Who is signed in, and whether the welcome page offers web single sign-on.
  bool decideSsoInfo(const WorkflowRunFacts& facts);

  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
  WorkflowFailure& failure_;
  bool signedIn_ = false;
  bool piiNotice_ = false;
};
