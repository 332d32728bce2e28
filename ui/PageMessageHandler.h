#pragma once

#include <string>

class ViewMediatorBase;
class ViewMediatorNeighbours;

// The common handler of the page's messages, in both processes: sets the
// workflow's state or pending UI action, stores what the user typed, opens
// links, runs the folder chooser and records the clicks. Names compare
// exactly; any other name only logs. It reaches the page and the localized
// texts through the mediator, and the application through the neighbours.
//
// In the windowed run, the messages whose work needs the unelevated parent
// ("openFileURL" opens the user's file, "piiContinueButtonClicked" opens the
// user's browser, "locationChangeClicked" runs the folder chooser on the
// parent's window) must reach this handler in the parent, never in the
// elevated child: the windowed mediator keeps them, and the child's mediator
// refuses them (ParentPageMessages).
//
// Threads: the thread that delivers the page message (the main thread for
// the page's own, the gateway's worker for relayed ones).
class PageMessageHandler {
 public:
  // Handles the page message `name` with its `data`.
  static void Process(ViewMediatorBase& mediator, ViewMediatorNeighbours& app,
                      const std::string& name, const std::string& data);
};
