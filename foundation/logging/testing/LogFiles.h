#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"

namespace testing_support {

// A file target on <folder>/<name>, registered under its own identifier
// while alive.
class ScopedLogTarget {
 public:
  ScopedLogTarget(const std::string& identifier, const std::string& folder,
                  kivo::Log_Level level = kivo::INFO, const char* name = "DIZ.log")
      : identifier_(identifier), target_(identifier.c_str()) {
    fileSet_ = target_.setLogFile(name, folder.c_str());
    target_.setLogLevel(level);
    registered_ = kivo::LoggingCore::getInstance()->registerTarget(&target_);
  }
  ~ScopedLogTarget() {
    if (registered_) kivo::LoggingCore::getInstance()->unregisterTarget(&target_);
  }
  ScopedLogTarget(const ScopedLogTarget&) = delete;
  ScopedLogTarget& operator=(const ScopedLogTarget&) = delete;

  bool ready() const { return fileSet_ && registered_; }
  kivo::LogTargetDefault& target() { return target_; }
  // A logger for this target's identifier, with fixed fields "S", "M", "D", "C".
  kivo::Logger logger() const { return kivo::Logger(identifier_.c_str(), "S", "M", "D", "C"); }

 private:
  std::string identifier_;
  kivo::LogTargetDefault target_;
  bool fileSet_ = false;
  bool registered_ = false;
};

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The file's lines without their line feeds; none for a missing file.
inline std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log line's fields: time, [LEVEL], sessionId, mode, subDomain, component,
// text1, text2, thread id, effective user id, then the message (which may hold
// separators). A line with fewer separators gives fewer fields.
inline std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t from = 0;
  while (fields.size() < 10) {
    const size_t at = line.find(" | ", from);
    if (at == std::string::npos) break;
    fields.push_back(line.substr(from, at - from));
    from = at + 3;
  }
  fields.push_back(line.substr(from));
  return fields;
}

// The message of a log line (the last of fieldsOf).
inline std::string messageOf(const std::string& line) { return fieldsOf(line).back(); }

}  // namespace testing_support
