#pragma once

#include <set>
#include <string>

struct WorkflowRunFacts;
class WorkflowFailure;
class WorkflowNeighbours;
class WorkflowSharedState;

// The unelevated parent's side of the installation: on the main screen it
// hands the run to the elevated child (the initial data, the features data),
// takes it back once the desktop app is installed (the helper tool, the
// second install helper, the locks, the sign-in's device token; a silent run
// ends there), and starts the product's installation through the core
// library.
//
// Threads: the workflow thread only.
class ProductInstallation {
 public:
  // Everything given outlives this object.
  ProductInstallation(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                      WorkflowFailure& failure);
  ProductInstallation(const ProductInstallation&) = delete;
  ProductInstallation& operator=(const ProductInstallation&) = delete;

  // SHOW_MAIN_SCREEN: fails with error 1 in a parent whose elevated child is
  // not connected.
  void showMainScreen(const WorkflowRunFacts& facts);
  // POST_OQV_INSTALL_PARENT.
  void postOqvInstallParent(const WorkflowRunFacts& facts);
  // INSTALL_PRODUCT.
  void installProduct();

  // The Apps panel reported products during the product installation.
  bool productsReported() const { return !reportedProducts_.empty(); }

 private:
  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
  WorkflowFailure& failure_;
  // Products the Apps panel reported during the product installation.
  std::set<std::string> reportedProducts_;
};
