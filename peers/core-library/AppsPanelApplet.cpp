#include "peers/core-library/AppsPanelApplet.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/ServiceHosts.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/XMLParser.h"
#include "foundation/utils/XmlText.h"
#include "packages/FileDownloader.h"
#include "packages/UnzipHandler.h"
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

namespace fs = std::filesystem;
using oravo::PackageDownloadManager::FileDownloader;
using oravo::PackageDownloadManager::FileDownloaderState;
using oravo::PackageDownloadManager::UnzipHandler;

// Walks `downloader` through the engine until it completes or fails (at
// most ten minutes), telling `progress` of each new percentage.
template <typename Progress>
FileDownloaderState Drive(FileDownloader& downloader, const Progress& progress) {
  using namespace oravo::PackageDownloadManager;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int shown = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    const FileDownloaderState state = downloader.getCurrentState();
    const int percent = static_cast<int>(downloader.getProgressPercentage());
    if (percent != shown) progress(shown = percent);
    if (state == FD_STATE_COMPLETE || state == FD_STATE_RETRYABLE_ERROR ||
        state == FD_STATE_FATAL_ERROR)
      return state;
    if (state < FD_STATE_READY && !downloader.performPreDownloadSteps())
      return downloader.getCurrentState();
    if (state == FD_STATE_READY && !downloader.start()) return downloader.getCurrentState();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return downloader.getCurrentState();
}

}  // namespace

// The product's package "<code>.zip" from the package service, through the
// download engine, into the root's temporary folder; "" when it cannot be
// had.
std::string AppsPanelApplet::download(const std::string& code) {
  const std::string url = ServiceHosts::UrlBase(ServiceHosts::Service::kDezCdn,
                                                ServiceHosts::Environment::kProduction) +
                          "/packages/" + code + "/" + code + ".zip";
  const std::string folder = KIVOUtils::RootPath::Map("/tmp/AppsPanel/" + code);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder, ignored);
  FileDownloader downloader;
  if (!downloader.initialize(url, folder, code + ".zip")) return "";
  // The engine's share of the bar runs from 10 to 40.
  const FileDownloaderState end = Drive(downloader, [this](int percent) {
    if (percent > 0) progress(10 + percent * 30 / 100, "Downloading");
  });
  (void)downloader.closeDownloader();
  CoreJournal::Write(
      "panel download " + code + " " +
      (end == oravo::PackageDownloadManager::FD_STATE_COMPLETE ? "complete" : "failed"));
  if (end != oravo::PackageDownloadManager::FD_STATE_COMPLETE) {
    fs::remove_all(folder, ignored);
    return "";
  }
  return folder + "/" + code + ".zip";
}

// Unpacks `zip` into the root's Applications folder: into a staging folder
// first, so a failed unpack leaves nothing half-made there.
bool AppsPanelApplet::extract(const std::string& zip) {
  const fs::path staging = fs::path(zip).parent_path() / "unpacked";
  const fs::path applications = KIVOUtils::RootPath::Map("/Applications");
  std::error_code error;
  fs::remove_all(staging, error);
  UnzipHandler unzipper(zip.c_str());
  bool unpacked = fs::create_directories(staging, error) &&
                  unzipper.unzip(zip.c_str(), staging.c_str(), false, UnzipHandler::kEntryModes);
  fs::create_directories(applications, error);
  for (auto it = fs::directory_iterator(staging, error); unpacked && it != fs::directory_iterator();
       ++it) {
    const fs::path target = applications / it->path().filename();
    fs::remove_all(target, error);
    fs::rename(it->path(), target, error);
    unpacked = !error;
  }
  fs::remove_all(fs::path(zip).parent_path(), error);
  CoreJournal::Write(std::string("panel extract ") + (unpacked ? "complete" : "failed"));
  return unpacked;
}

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

void AppsPanelApplet::progress(int value, const char* text) {
  reportProduct("progress",
                Element("progress", std::to_string(value)) + Element("progressText", text));
}

void AppsPanelApplet::install() {
  std::string context;
  {
    std::lock_guard<std::mutex> hold(lock_);
    context = context_;
  }
  const std::string code = context.substr(0, context.find('_'));
  progress(0, "Waiting");
  progress(10, "Downloading");
  const std::string zip = code.empty() ? "" : download(code);
  if (zip.empty()) {
    reportProduct("error", Element("errType", "GenericHttpFailure") + Element("errCode", "13") +
                               Element("isRecoverable", "false"));
    return;
  }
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
    std::error_code ignored;
    fs::remove_all(fs::path(zip).parent_path(), ignored);
    if (!answer.empty())
      reportProduct("error", Element("errType", "DECode") + Element("errCode", "6") +
                                 Element("isRecoverable", "false"));
    return;
  }
  progress(50, "Extracting");
  if (!extract(zip)) {
    reportProduct("error", Element("errType", "GenericExtractionError") + Element("errCode", "14") +
                               Element("isRecoverable", "false"));
    return;
  }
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
