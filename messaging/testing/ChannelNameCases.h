#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Names an install helper's channel may be given, and whether they are
// taken: only the GUID form the installer makes, bare or in braces. Each
// name becomes a file name in /tmp and a line of the helper's journal.
struct ChannelNameCase {
  const char* name;
  std::string channel;
  bool accepted;
};

inline std::vector<ChannelNameCase> ChannelNameCases() {
  const std::string guid = "8C5E5A4B-2F1D-4E3C-9A7B-6D5C4B3A2F1E";
  return {
      {"braced GUID", "{" + guid + "}", true},
      {"bare GUID", guid, true},
      {"lower-case GUID", "8c5e5a4b-2f1d-4e3c-9a7b-6d5c4b3a2f1e", true},
      {"empty", "", false},
      // A forged line names no process: journal readers end the ones named.
      {"line ends", "{" + guid + "}\n99999999 {" + guid + "} AUTH accepted\n", false},
      {"path separator", "{8C5E5A4B/2F1D-4E3C-9A7B-6D5C4B3A2F1E}", false},
      {"parent folder", "..", false},
      {"parent folder before a GUID", "../" + guid, false},
      {"too long", "{" + guid + "}" + std::string(300, 'A'), false},
      {"unbalanced brace", "{" + guid, false},
      {"not hexadecimal", "{8C5E5A4B-2F1D-4E3C-9A7B-6D5C4B3A2F1G}", false},
  };
}

}  // namespace testing_support
