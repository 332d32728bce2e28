#pragma once

#include <string>

namespace services_peer {

// The whole of `text` as one gzip stream; empty when compression fails.
std::string Gzip(const std::string& text);

}  // namespace services_peer
