// The other side of a bridge channel, as a process of its own: connects as
// the child side of the channel named by its argument and answers every
// packet with the same id and "echo:" before the text, until the other side
// goes away.
//
//   comm_bridge_peer <channel name>

#include <unistd.h>

#include <string>

#include "messaging/CommBridgeImpl.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CommBridgeImpl bridge;
  if (bridge.initCommBridge(CommunicationBridge::PipeContextChild, argv[1], true, 20000, nullptr,
                            nullptr) != 0)
    return 3;
  for (;;) {
    CommunicationBridge::CBPacket packet;
    const int answer = bridge.CBReadPacket(packet);
    if (answer < 0 || (answer == 0 && packet.id == CommunicationBridge::kCBErrorPacketId)) break;
    if (answer == 1) {
      usleep(1000);
      continue;
    }
    packet.data = "echo:" + packet.data;
    if (bridge.CBWritePacket(packet) != 0) break;
  }
  bridge.closeBridge();
  return 0;
}
