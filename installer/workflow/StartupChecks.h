#pragma once

#include <map>
#include <string>

struct WorkflowRunFacts;
class WorkflowFailure;
class WorkflowNeighbours;
class WorkflowSharedState;
class WorkflowViewActions;

// The workflow's first states, in the unelevated parent or the single
// process: the deployment locks, the general system requirements, the proxy
// credentials, the network and the product's own requirements, each reported
// through the failure report when it does not pass. The product check also
// finds a copy of the product installed from the app store, which the run
// then launches instead of installing.
//
// Threads: the workflow thread only.
class StartupChecks {
 public:
  // Everything given outlives this object.
  StartupChecks(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                WorkflowFailure& failure, WorkflowViewActions& actions);
  StartupChecks(const StartupChecks&) = delete;
  StartupChecks& operator=(const StartupChecks&) = delete;

  // ACQUIRE_LOCKS.
  void acquireLocks();
  // CHECK_GENERAL_SYSTEM_REQUIREMENTS.
  void checkGeneralSystemRequirements();
  // CHECK_FOR_PROXY: the remembered proxy credentials to the context and
  // their users; a silent run goes on to the install library.
  void checkForProxy(const WorkflowRunFacts& facts);
  // CHECK_FOR_NETWORK: the network check, with the products data fetched
  // meanwhile; proxy credentials needed show the proxy alert.
  void checkForNetwork(const WorkflowRunFacts& facts);
  // CHECK_PRODUCT_SYSTEM_REQUIREMENTS.
  void checkProductSystemRequirements(const WorkflowRunFacts& facts);

  // The executable of the app-store copy the product check found; "" before.
  const std::string& appStoreCopyPath() const { return appStoreCopyPath_; }

 private:
  void reportCompatibility(int outcome, const std::string& failureData,
                           const std::string& minimumOSVersion,
                           std::map<std::string, std::string> zirParams,
                           const std::map<std::string, std::string>& ingestParams);

  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
  WorkflowFailure& failure_;
  WorkflowViewActions& actions_;
  std::string appStoreCopyPath_;
};
