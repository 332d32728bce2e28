#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "messaging/ProductProgressRecord.h"

struct WorkflowRunFacts;
class WorkflowFailure;
class WorkflowNeighbours;
class WorkflowSharedState;
class WorkflowViewActions;
struct ProductInstallError;

// The unelevated parent's side of the installation: on the main screen it
// hands the run to the elevated child (the initial data, the features data),
// takes it back once the desktop app is installed (the helper tool, the
// second install helper, the locks, the sign-in's device token; a silent run
// ends there), and starts the product's installation through the core
// library, whose progress and errors it shows while the workflow waits in
// INSTALLING_PRODUCT.
//
// Threads: the workflow thread, except onProductProgress, which runs on the
// thread that reports (the core library's or the start sequence's).
class ProductInstallation {
 public:
  // Everything given outlives this object.
  ProductInstallation(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                      WorkflowFailure& failure, WorkflowViewActions& actions);
  ProductInstallation(const ProductInstallation&) = delete;
  ProductInstallation& operator=(const ProductInstallation&) = delete;

  // SHOW_MAIN_SCREEN: fails with error 1 in a parent whose elevated child is
  // not connected.
  void showMainScreen(const WorkflowRunFacts& facts);
  // POST_OQV_INSTALL_PARENT.
  void postOqvInstallParent(const WorkflowRunFacts& facts);
  // INSTALL_PRODUCT.
  void installProduct();

  // One progress, completion or error report of the product installation;
  // acted on only while the state is INSTALLING_PRODUCT. Answers 0.
  int onProductProgress(const ProductProgressRecord& record);
  // The products installed alongside a hub app are done: the run goes on to
  // the launch, but only while it waits for the product's installation, so
  // a quit already taken, or a launch under way, stays as it is.
  void onAutoInstallsDone();
  // The page's alert for an error report.
  void showProductInstallError(const ProductProgressRecord& record);

  // The Apps panel reported products during the product installation.
  bool productsReported() {
    std::lock_guard<std::mutex> hold(reportedLock_);
    return !reportedProducts_.empty();
  }

 private:
  std::string parameterFor(const ProductInstallError& error, const ProductProgressRecord& record);

  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
  WorkflowFailure& failure_;
  WorkflowViewActions& actions_;
  // The panel's messages, the extraction ticks and the further products'
  // progress come on different threads: the check, the store and the view
  // call go under one lock, so the bar never shows a later report first.
  std::mutex progressLock_;
  // The last product progress accepted, 0 to 100; reset by an error.
  float productProgress_ = 0;  // guarded by progressLock_
  std::mutex reportedLock_;    // guards reportedProducts_
  // Products the Apps panel reported during the product installation.
  std::set<std::string> reportedProducts_;
};
