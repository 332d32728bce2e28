#pragma once

#include <string>
#include <vector>

#include "foundation/logging/testing/LogFiles.h"

namespace testing_support {

// One line of the application log "DIZ.log", split into its fields.
struct DizLine {
  std::string level;  // "[INFO]", "[ERROR]", ...
  std::string mode;   // "Admin" or "Setup"
  std::string subDomain;
  std::string component;
  std::string errorTag;
  std::string message;
  std::string sessionId;        // the first field after the level
  std::string secondSubDomain;  // the sub-domain once more, after the error tag
  std::string threadId;
  std::string effectiveUser;
};

// The application log of the console user `user` below the root folder `root`.
inline std::string DizLogPath(const std::string& root, const std::string& user) {
  return root + "/Users/" + user + "/Library/Logs/Quorvane/OQV/DIZ.log";
}

inline std::vector<DizLine> ReadDizLog(const std::string& path) {
  std::vector<DizLine> lines;
  for (const std::string& text : readLines(path)) {
    const std::vector<std::string> fields = fieldsOf(text);
    if (fields.size() == 11)
      lines.push_back({fields[1], fields[3], fields[4], fields[5], fields[6], fields[10], fields[2],
                       fields[7], fields[8], fields[9]});
  }
  return lines;
}

// The first line whose message is `message`; null when there is none.
inline const DizLine* FindDizLine(const std::vector<DizLine>& lines, const std::string& message) {
  for (const DizLine& line : lines)
    if (line.message == message) return &line;
  return nullptr;
}

}  // namespace testing_support
