#pragma once

#include <string>

#include "messaging/MessageGatewayNeighbours.h"

class ApplicationContext;

// The message gateway's neighbours in the installer: the application
// context's flags and values, its view mediator and workflow manager, and
// the analytics wrappers. Owned by the context, which outlives it; the
// mediator may still be missing (calls for it are then dropped).
class ProductGatewayNeighbours : public MessageGatewayNeighbours {
 public:
  explicit ProductGatewayNeighbours(ApplicationContext& context);

  bool isAdministrator() override;
  bool isElevatedChild() override;
  bool isUVR() override;
  bool isTerminating() override;
  InitData getInitData() override;
  void applyInitData(const ReceivedInitData& data) override;
  void receiveMessageFromView(const std::string& name, const std::string& data) override;
  void sendMessageToView(const std::string& name, const std::string& data) override;
  void setViewProxyCredentials(const std::string& user, const std::string& password) override;
  void applyStateFromOtherProcess(const std::string& text) override;
  void applyProgressFromOtherProcess(const std::string& text) override;
  void getProxyCredentials(std::string& user, std::string& password, bool& remember) override;
  void setProxyCredentials(const std::string& user, const std::string& password,
                           bool remember) override;
  void setSharedValue(const std::string& value) override;
  void setAnalyticsProxyAuthentication(const std::string& user,
                                       const std::string& password) override;
  // Through the privileged helper tool (MessageGatewayMac).
  bool elevateAndLaunchProcess(const std::string& channelName, pid_t& childPid) override;
  bool authorizeAndBlessHelper() override;

 private:
  ApplicationContext& context_;
};
