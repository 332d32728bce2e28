#pragma once

#include <chrono>
#include <string>

// The bridge's pipe files that runs killed before they could remove them
// leave in the shared temporary folder: "<GUID>_IN" and "<GUID>_OUT" (the
// GUID in braces or bare), the names of a channel of ours. Each run names
// its channels anew, so nothing would ever use them again.
class StalePipes {
 public:
  // How long a pipe must have gone unwritten: far past the longest any run
  // takes between making a channel's pipes and opening them (the
  // administrator prompt and the wait for the other side).
  static constexpr std::chrono::minutes kUnusedFor{15};

  // Removes, below `folder`, each channel whose pipe files are all FIFOs of
  // this user (looked at without following links), none of them open for
  // reading by anyone (neither side is at it) and none written or made
  // within `unusedFor`. Anything else under such a name stays. The number of
  // files removed.
  static int Remove(const std::string& folder, std::chrono::seconds unusedFor = kUnusedFor);
};
