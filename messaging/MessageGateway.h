#pragma once

#include <string>

#include "foundation/utils/CommandLineParser.h"

// The link between the unelevated parent, which shows the page, and its
// elevated copy: decides at start-up whether a channel is needed, has the
// parent elevate itself, and relays view messages, workflow state and
// progress between the two. Owned by the application context, created at its
// construction; InitMessageGateway is called once per run.
class MessageGateway {
 public:
  // What the gateway is told of the run by its owner.
  struct RunRole {
    bool administrator = false;  // the process runs as administrator
    bool elevatedChild = false;  // started with "--pipename="
    bool uvrMode = false;        // the setup utility's mode
    // The test switch "gswb8" is on: analytics name the workflow
    // "Elevation+SSO+PII" rather than "Boot Strap".
    bool elevationSsoPiiSwitch = false;
  };

  // The channel name is a new GUID; nothing is opened.
  MessageGateway();
  // Waits for the channel's worker to end.
  ~MessageGateway();
  MessageGateway(const MessageGateway&) = delete;
  MessageGateway& operator=(const MessageGateway&) = delete;

  // True when the process may go on: an administrator that is not a child
  // needs no channel. The other roles need a channel to the other process,
  // which the gateway does not open: they answer false, logged.
  [[nodiscard]] bool InitMessageGateway(KIVOUtils::CommandLineParser& commandLine,
                                        const RunRole& role);
  // Blocks until the channel's worker has ended; at once without a channel.
  // Always true.
  bool waitForTermination();

  // A new GUID, or the command line's "pipename" once InitMessageGateway read it.
  const std::string& getChannelName() const { return channelName_; }

 private:
  std::string channelName_;
};
