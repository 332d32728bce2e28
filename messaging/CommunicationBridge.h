#pragma once

#include <cstdint>
#include <string>

namespace CommunicationBridge {

// One packet of the named-pipe bridge.
struct CBPacket {
  uint32_t id = 0;          // chosen by the bridge's user; 4 = error packet of the bridge
  uint32_t aux = 0;         // every sender writes 0xFFFF; carried unchanged
  uint32_t dataLength = 0;  // data.size() + 1 (the NUL on the wire)
  std::string data;
};

// Which pipe a side reads and which it writes. The two processes of one
// channel use opposite sides.
enum PipeContext : int {
  PipeContextParent = 1,       // reads "_IN", writes "_OUT"
  PipeContextParentSpare = 2,  // same side as 1
  PipeContextChild = 3,        // reads "_OUT", writes "_IN"
  PipeContextChildSpare = 4,   // same side as 3
};

// The header before every packet's text on the pipe, integers in host order;
// `length` bytes follow: the text and its NUL.
struct CBPacketHeader {
  uint32_t id;
  uint32_t aux;
  uint32_t length;
};
static_assert(sizeof(CBPacketHeader) == 12, "the bridge header is 12 bytes on the wire");

constexpr uint32_t kCBMaxDataLength = 409600;  // bytes after the header, NUL included
constexpr uint32_t kCBErrorPacketId = 4;
constexpr uint32_t kCBNoPacketId = 0xFFFF;  // id of the packet CBReadPacket fills when idle
constexpr uint32_t kCBAux = 0xFFFF;

}  // namespace CommunicationBridge
