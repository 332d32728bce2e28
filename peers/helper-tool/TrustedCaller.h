#pragma once

#include "platform/xpc/ServiceSocket.h"

// Who may ask the helper tool for anything: root, which needs no helper to
// start programs as root, and a process running a program the maker signed,
// such as an unelevated installer asking for its elevated copy. The program
// is read through /proc/<pid>/exe while the peer process, held by its pidfd,
// still runs, so a process that took its pid since is never mistaken for it.
// A program larger than any of the maker's (MakerSignature::kMostCodeSize)
// is refused unread; any other is read whole, so the check is made off the
// thread that serves others.
//
// What this cannot tell: a peer that connected and then started the maker's
// program, or that runs it with code of its own loaded into it, passes. The
// helper tool therefore starts only the installer, only as an elevated
// relaunch runs it (CreateProcessAction), and only from an image no other
// user can change, or a checked copy of it (InstallerImage).
class TrustedCaller {
 public:
  static bool Check(const platform::ServiceSocket::Peer& peer);
};
