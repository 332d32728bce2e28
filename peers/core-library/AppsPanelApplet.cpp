#include "peers/core-library/AppsPanelApplet.h"

#include <cstdlib>
#include <utility>

#include "peers/core-library/CoreJournal.h"

AppsPanelApplet::AppsPanelApplet(VaskSDK::ExternalGateway& host, std::string instanceID)
    : host_(host), instanceID_(std::move(instanceID)) {}

AppsPanelApplet::~AppsPanelApplet() {
  if (worker_.joinable()) worker_.join();
}

std::string AppsPanelApplet::ask(const std::string& messageName, const std::string& payload) {
  VaskSDK::MessageObject message;
  message.targetType = "Applet";
  message.targetAppletID = "QVIM";
  message.targetAppletVersion = "1.0";
  message.senderAppletID = "AppsPanel_BL";
  message.senderAppletVersion = "1.0";
  message.senderInstanceID = instanceID_;
  message.messageName = messageName;
  message.payload = payload;
  const std::string answer = host_.sendMessage(message);
  CoreJournal::Write("host " + messageName + " -> " + answer.substr(0, answer.find('\n')));
  return answer;
}

std::string AppsPanelApplet::handle(const std::string& messageName, const std::string&) {
  if (messageName != "UserContextData" || worker_.joinable()) return "";
  worker_ = std::thread([this] {
    (void)ask("getVEKClientID", "");
    const std::string profile = ask("GetUserProfileXml", "");
    CoreJournal::Write(std::string("host profile ") + (profile.empty() ? "empty" : "given"));
    (void)ask("getDataforService", "<Service><name>product</name></Service>");
    const char* fault = std::getenv("QUORVANE_CORE_FAULT");
    if (fault == nullptr || std::string(fault) != "panel-silent")
      (void)ask("UpdateHeaderBar", "<xmldata/>");
  });
  return "";
}
