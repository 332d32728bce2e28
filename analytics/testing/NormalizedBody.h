#pragma once

#include <regex>
#include <string>

namespace testing_support {

// `body` with what changes from run to run replaced: every lower-case GUID
// by "<guid>" and every event time text by "<time>".
inline std::string NormalizedBody(const std::string& body) {
  static const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  static const std::regex time(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}");
  return std::regex_replace(std::regex_replace(body, guid, "<guid>"), time, "<time>");
}

}  // namespace testing_support
