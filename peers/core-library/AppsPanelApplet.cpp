#include "peers/core-library/AppsPanelApplet.h"

#include <cstdlib>
#include <utility>

#include "foundation/utils/XMLParser.h"
#include "foundation/utils/XmlText.h"
#include "peers/core-library/CoreJournal.h"

namespace {

std::string Fault() {
  const char* fault = std::getenv("QUORVANE_CORE_FAULT");
  return fault != nullptr ? fault : "";
}

// The fault's argument when it starts with `prefix`, else "".
std::string FaultArgument(const std::string& prefix) {
  const std::string fault = Fault();
  return fault.compare(0, prefix.size(), prefix) == 0 ? fault.substr(prefix.size()) : "";
}

std::string Value(KIVOUtils::XMLParser& document, const std::string& query) {
  std::string value;
  return document.stringValueForXQuery(query, value) ? value : "";
}

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + XmlText::Escaped(text) + "</" + name + ">";
}

}  // namespace

AppsPanelApplet::AppsPanelApplet(VaskSDK::ExternalGateway& host, std::string instanceID)
    : host_(host), instanceID_(std::move(instanceID)) {}

AppsPanelApplet::~AppsPanelApplet() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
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

void AppsPanelApplet::reportProduct(const std::string& mode, const std::string& fields) {
  std::string context;
  {
    std::lock_guard<std::mutex> hold(lock_);
    context = context_;
  }
  (void)ask("UpdateUI",
            "<xmldata><propertyChange><propertyID>productsAppListChanged</propertyID><data>"
            "<productsInfo><objects><object>" +
                Element("context", context) + Element("mode", mode) + fields +
                "</object></objects></productsInfo></data></propertyChange></xmldata>");
}

std::string AppsPanelApplet::awaitUser() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return stopping_ || !answers_.empty(); });
  if (stopping_) return "";
  std::string answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void AppsPanelApplet::install() {
  const auto progress = [this](int value, const char* text) {
    reportProduct("progress",
                  Element("progress", std::to_string(value)) + Element("progressText", text));
  };
  progress(0, "Waiting");
  progress(10, "Downloading");
  progress(40, "Downloading");
  std::string answer = "retry";
  const std::string productError = FaultArgument("panel-error:");
  const std::string globalError = FaultArgument("panel-global-error:");
  if (!productError.empty()) {
    reportProduct("error", Element("errType", productError) + Element("errCode", "7") +
                               Element("isRecoverable", "true") +
                               Element("errorLink", "https://help.example/panel"));
    answer = awaitUser();
  } else if (!globalError.empty()) {
    (void)ask("UpdateUI",
              "<xmldata><propertyChange><propertyID>productsAppErrorGlobal</propertyID><data>"
              "<object>" +
                  Element("errType", globalError) + Element("errCode", "8") +
                  "</object></data></propertyChange></xmldata>");
    answer = awaitUser();
  } else if (Fault() == "panel-conflict") {
    (void)ask("ShowPopup",
              "<xmldata><data><popupContext>conflict-1</popupContext>"
              "<style>ConflictingProcess</style>"
              "<bodyText>Close this application: Photo Viewer</bodyText></data></xmldata>");
    answer = awaitUser();
  }
  if (answer != "retry" && answer != "primary") {
    // The user's cancellation ends the install.
    if (!answer.empty())
      reportProduct("error", Element("errType", "DECode") + Element("errCode", "6") +
                                 Element("isRecoverable", "false"));
    return;
  }
  progress(50, "Extracting");
  progress(70, "Installing");
  progress(100, "Installing");
  reportProduct("installationComplete", "");
}

std::string AppsPanelApplet::handle(const std::string& messageName, const std::string& payload) {
  KIVOUtils::XMLParser document;
  const bool parsed = document.initWithXMLString(payload);
  if (messageName == "$ProcessCommandLine") {
    const std::string config = parsed ? Value(document, "/CommandLineArguments/inputXmlPath") : "";
    KIVOUtils::XMLParser product;
    std::string code;
    if (!config.empty() && product.initWithXMLPath(config))
      code = Value(product, "/product_info/SAPCode");
    CoreJournal::Write("panel install " + (code.empty() ? std::string("hub product") : code));
    std::lock_guard<std::mutex> hold(lock_);
    context_ = code.empty() ? "" : code + "_1.0";
    commandLineSeen_ = true;
    return "";
  }
  if (messageName == "UserAction") {
    const std::string property = Value(document, "/propertyChange/propertyID");
    const std::string arguments = "/propertyChange/data/applet/CommandLineArguments/";
    std::string word = Value(document, arguments + "componentMode");
    if (word.empty()) word = Value(document, arguments + "buttonClicked");
    if (property.empty()) word = "cancel";
    CoreJournal::Write("panel UserAction " + (property.empty() ? "none" : property) + " " + word +
                       " " + Value(document, arguments + "context"));
    std::lock_guard<std::mutex> hold(lock_);
    answers_.push_back(word);
    changed_.notify_all();
    return "";
  }
  if (messageName != "UserContextData" || worker_.joinable()) return "";
  worker_ = std::thread([this] {
    (void)ask("getVEKClientID", "");
    const std::string profile = ask("GetUserProfileXml", "");
    CoreJournal::Write(std::string("host profile ") + (profile.empty() ? "empty" : "given"));
    (void)ask("getDataforService", "<Service><name>product</name></Service>");
    if (Fault() == "panel-silent") return;
    (void)ask("UpdateHeaderBar", "<xmldata/>");
    bool install = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      install = commandLineSeen_ && !stopping_;
    }
    if (install) this->install();
  });
  return "";
}
