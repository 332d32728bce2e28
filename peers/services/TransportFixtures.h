#pragma once

namespace services_peer {

// The text the "/test/gzip" route sends compressed; clients expect it back
// inflated.
constexpr char kGzipRoutePlainText[] = "inflated by the client: payload 0123456789";

}  // namespace services_peer
