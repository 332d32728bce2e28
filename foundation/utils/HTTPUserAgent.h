#pragma once

#include <string>

namespace oravo {
namespace Quorvane {

class HTTPUserAgent {
 public:
  // The "User-Agent" of package downloads:
  // "Quorvane/<installer version>/Mac-<major>.<minor>".
  static std::string getHTTPUserAgentForDEZ();
};

}  // namespace Quorvane
}  // namespace oravo
