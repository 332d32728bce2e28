#pragma once

#include <string>
#include <utility>
#include <vector>

// What the desktop app's and the desktop service's stand-ins record of each
// start: one line appended to "<root>/tmp/<logName>" (root: QUORVANE_ROOT,
// else "/"), a JSON object
//   {"arguments": [argv[1], ...], "euid": <effective user id>,
//    "root": <QUORVANE_ROOT or "">}
// with "refused": <why> added when the stand-in refused the start, and each
// of `more` as a text member. The line is written with one append, so
// concurrent starts never mix their lines.
namespace launch_record {

// False when the line could not be written.
[[nodiscard]] bool Append(const std::string& logName, const std::vector<std::string>& arguments,
                          const std::string& refused = "",
                          const std::vector<std::pair<std::string, std::string>>& more = {});

}  // namespace launch_record
