#pragma once

#include <atomic>
#include <string>

#include "foundation/utils/CommandLineParser.h"
#include "foundation/utils/NativeThread.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/CommunicationBridge.h"
#include "messaging/MessageGatewayNeighbours.h"

// The link between the unelevated parent, which shows the page, and its
// elevated copy: decides at start-up whether a channel is needed, has the
// parent elevate itself, opens one bridge channel between the two and relays
// view messages, workflow state and progress, proxy credentials and one text
// value. Owned by the application context; InitMessageGateway is called once
// per run.
//
// Threads: the worker is the only reader of the bridge and runs every packet
// handler; any thread may send (the bridge keeps each packet whole).
class MessageGateway {
 public:
  enum PacketId : unsigned int {
    CB_PktID_InitData = 1,
    CB_PktID_ViewMessage = 2,        // from the view: receiveMessageFromView
    CB_PktID_ViewMessageToView = 3,  // to the view: sendMessageToView
    CB_PktID_Error = 4,              // made by the bridge when a pipe fails
    CB_PktID_Terminate = 5,
    CB_PktID_WorkflowState = 6,
    CB_PktID_ProxyCredentials = 7,
    CB_PktID_WorkflowProgress = 8,
    CB_PktID_Value = 9,
  };

  // `neighbours` must outlive the gateway. The channel name is a new GUID;
  // nothing is opened.
  explicit MessageGateway(MessageGatewayNeighbours& neighbours);
  // Stops and joins the worker, then closes the pipes if they are still open.
  ~MessageGateway();
  MessageGateway(const MessageGateway&) = delete;
  MessageGateway& operator=(const MessageGateway&) = delete;

  // True when the process may go on. The parent relaunches itself elevated
  // and both parent and child start the worker, which opens the channel; an
  // administrator without parent needs no channel; a child that is not
  // administrator, a refused elevation or a worker that does not start
  // answer false. Once the worker runs, a further call answers true and does
  // nothing.
  [[nodiscard]] bool InitMessageGateway(KIVOUtils::CommandLineParser& commandLine);

  // -4 at once when not initialized (also in an elevated process without
  // parent); -4 when the channel is not up within 10 checks 100 ms apart;
  // otherwise CBWritePacket's answer for {id, 0xFFFF, text}.
  int sendPacket(unsigned int id, const std::string& text);
  // Packet 1 with the context's values; in the parent only.
  void sendInitData();
  // Packet 2 (`fromView`) or 3.
  void sendMessageToOtherViewMediator(const std::string& name, const std::string& data,
                                      bool fromView);
  // Packet 7 with the context's proxy credentials.
  void sendProxyData();
  // Stores `text` as the context's shared value and sends it as packet 9.
  void sendValueToOtherProcess(const std::string& text);

  // Blocks until the worker has ended (at once when none was started).
  // Always true.
  bool waitForTermination();
  // Whether the worker has the channel open; the parent's workflow reads it
  // to tell whether the elevated child is active.
  bool isChannelUp() const { return channelUp_.load(); }
  // The channel has ended, or could not be opened: it never comes (back).
  bool hasChannelEnded() const { return channelEnded_.load(); }
  // A new GUID, or the command line's "pipename" once InitMessageGateway read it.
  const std::string& getChannelName() const { return channelName_; }

  // The worker's handling of one received packet; false when the packet ends
  // the channel (4 or 5). Public so that packets can be handed in directly.
  bool handlePacket(const CommunicationBridge::CBPacket& packet);

 private:
  static void WorkerEntry(void* self);
  void IPCCommunications();
  void readPackets();
  [[nodiscard]] bool startWorker();
  // The elevation step of the unelevated parent; false when refused.
  [[nodiscard]] bool elevate();
  void handleInitData(const std::string& text);
  void handleViewMessage(const std::string& text, bool fromView);
  void handleProxyCredentials(const std::string& text);
  void endChannel();

  MessageGatewayNeighbours& neighbours_;
  std::atomic<bool> channelUp_{false};
  // Set once the channel has ended, or could not be opened: it never comes back.
  std::atomic<bool> channelEnded_{false};
  std::string channelName_;  // written before the worker starts, then fixed
  std::atomic<bool> initialized_{false};
  std::atomic<bool> stopping_{false};  // set by the destructor: the worker ends
  // Proxy credentials asked to be sent before the channel was up; the worker
  // sends them once it is.
  std::atomic<bool> proxyDataPending_{false};
  CommBridgeImpl bridge_;
  KIVOUtils::NativeThread worker_{false};
};
