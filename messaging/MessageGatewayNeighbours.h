#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// What the message gateway needs of the application around it: the run's
// role, the values the parent sends the elevated child, where received
// values go (context, view mediator, workflow, analytics) and the two
// elevation steps. The application context owns the product implementation
// and keeps it alive longer than its gateway.
//
// Threads: the role calls come from InitMessageGateway's thread; the packet
// handlers' calls (apply*, view, set*) from the gateway's worker; the getters
// from whichever thread sends.
class MessageGatewayNeighbours {
 public:
  // The parent's values for the child (init packet).
  struct InitData {
    std::string tempLocation;
    std::string installHelperPipeName;
    std::string installHelper2PipeName;
    std::string sessionId;
    std::string vorWorkflow;  // "true" or "false"
    std::string userGuid;
    std::string userServiceLevel;
    std::string userServiceCode;
    std::string countryCode;
    std::string contextGuid;  // ProductInfo::GetContextGuid
    std::string contextInit;  // its "true"/"false" flag
  };
  // What the child read of an init packet: an element the packet lacked is
  // nullopt. The temp location is not read.
  struct ReceivedInitData {
    std::optional<std::string> installHelperPipeName;
    std::optional<std::string> installHelper2PipeName;
    std::optional<std::string> sessionId;
    std::optional<std::string> vorWorkflow;
    std::optional<std::string> userGuid;
    std::optional<std::string> userServiceLevel;
    std::optional<std::string> userServiceCode;
    std::optional<std::string> countryCode;
    std::optional<std::string> contextGuid;
    std::optional<std::string> contextInit;
  };

  virtual ~MessageGatewayNeighbours() = default;

  // The run's role.
  virtual bool isAdministrator() = 0;
  virtual bool isElevatedChild() = 0;
  virtual bool isUVR() = 0;
  // Set when the run ends: the worker stops reading.
  virtual bool isTerminating() = 0;

  // The context's current values; makes the temp folder and the context
  // GUID when they do not exist yet.
  virtual InitData getInitData() = 0;
  // In the child: a missing element leaves its field as it was; the ingest
  // fields change only for non-empty values; the ZIR user GUID and country
  // code and the context GUID take the values as read ("" when missing).
  virtual void applyInitData(const ReceivedInitData& data) = 0;

  // The view mediator.
  virtual void receiveMessageFromView(const std::string& name, const std::string& data) = 0;
  virtual void sendMessageToView(const std::string& name, const std::string& data) = 0;
  virtual void setViewProxyCredentials(const std::string& user, const std::string& password) = 0;

  // The workflow's shared blocks (Base64 texts); wrong lengths are refused there.
  virtual void applyStateFromOtherProcess(const std::string& text) = 0;
  virtual void applyProgressFromOtherProcess(const std::string& text) = 0;

  // The context's proxy credentials ("" when none) and remember choice.
  virtual void getProxyCredentials(std::string& user, std::string& password, bool& remember) = 0;
  virtual void setProxyCredentials(const std::string& user, const std::string& password,
                                   bool remember) = 0;
  // The context's shared text value.
  virtual void setSharedValue(const std::string& value) = 0;
  // Both analytics senders' proxy credentials.
  virtual void setAnalyticsProxyAuthentication(const std::string& user,
                                               const std::string& password) = 0;

  // Relaunches the installer elevated with "--pipename=" + `channelName`
  // and "--pid=" + this process's id; false when the user refused or it
  // could not be started. `childPid`: the child's process id when known, else 0.
  virtual bool elevateAndLaunchProcess(const std::string& channelName, pid_t& childPid) = 0;
  // Gets the rights and installs the privileged helper tool.
  virtual bool authorizeAndBlessHelper() = 0;
};
