#pragma once

#include <string>

#include "installer/workflow/ProductWorkflowNeighbours.h"

namespace testing_support {

// Set (to anything): the test installer keeps the product's own workflow
// neighbours, and the run uses the services the facts file names.
constexpr char kServicesVariable[] = "QUORVANE_REAL_SERVICES";

// The product's workflow neighbours, for the tests that ask for a stand-in
// for the identity and context services: in place of the network check, the
// sign-in view and the survey client stands a device behind a proxy that
// asks for credentials until the user gave some, a user who completes the
// sign-in view (without a profile), and a survey never filled before.
//
// Each process of the run also appends one JSON line to
// "<root>/tmp/signed-in-installer.jsonl" with what it holds of the run (pid,
// role, session id, install-helper channel names, proxy credentials): the
// parent when the network check passes, the elevated child when it would
// start the applications description's download. Then the product's own
// call goes on.
class SignedInWorkflowNeighbours : public ProductWorkflowNeighbours {
 public:
  // `manager` owns this object and outlives it.
  explicit SignedInWorkflowNeighbours(WorkflowManager& manager);

  void startNetworkCheck() override;
  int waitForNetworkCheck() override;
  void startSignInView() override;
  int fetchSurvey() override;
  void submitSurvey() override;
  void sendSurveyLoadBeacon() override;
  bool downloadApplicationsXml(std::string& path) override;

  // The file of the records above.
  static std::string RecordPath();

 private:
  void record(const char* step);

  WorkflowManager& manager_;
  bool childWaitOver_ = false;  // the workflow thread's only
};

}  // namespace testing_support
