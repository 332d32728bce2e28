#include "peers/core-library/AppsPanelApplet.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "app/ServiceHosts.h"
#include "download/DleTypes.h"
#include "download/GDEFetchFolder.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/WellKnownFolders.h"
#include "foundation/utils/XMLParser.h"
#include "foundation/utils/XmlText.h"
#include "packages/FileDownloader.h"
#include "packages/UnzipHandler.h"
#include "peers/core-library/CoreJournal.h"

namespace {

// The desktop app's product code: the panel is its own.
constexpr char kDesktopAppCode[] = "KQVC";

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

// The panel's error for the engine's error type: its type, which the launch
// product's error carries and the host's table turns into the page's alert,
// and its code, which the deployment event of a product installed alongside
// carries as it is.
struct PanelError {
  const char* type;
  int code;
};

PanelError PanelErrorFor(int32_t engineError) {
  switch (engineError) {
    case ERROR_PROXY_AUTHENTICATION_REQUIRED:
      return {"ProxyAuthenticationFailure", 124};
    case ERROR_OUTPUT_DISK_FULL:
      return {"DiskFullError", 120};
    case ERROR_WRITE_PERMISSION:
      return {"writePermissionFailure", 121};
    case ERROR_NETWORK_UNAVAILABLE:
      return {"networkDisconnect", 118};
    case ERROR_SERVER_UNRESPONSIVE:
      return {"ServerUnresponsive", 118};
    case ERROR_HTTP_INVALID_URL:
      return {"InvalidUrl", 125};
    case ERROR_DOWNLOAD_FILE_INVALID:
      return {"InvalidDownloadFile", 117};
    case ERROR_BAD_PATH_NAME:
      return {"BadPath", 202};
    case ERROR_PATH_TOO_LONG:
      return {"LongPathError", 177};
    default:
      return {"GenericHttpFailure", 113};
  }
}

// The code of a failed unpacking ("GenericExtractionError").
constexpr int kExtractionErrorCode = 127;

// Only letters and digits name a product: its code becomes a path of the
// package service and a fetch file's name.
bool IsProductCode(const std::string& code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
}

// The products that the products data lists to install alongside `code`,
// each once, in their order; a code that is not a product code is journalled
// and left out.
std::vector<std::string> AutoInstallsOf(const std::string& products, const std::string& code) {
  KIVOUtils::XMLParser document;
  std::vector<std::string> listed, codes;
  if (code.empty() || !document.initWithXMLString(products) ||
      !document.stringValueListForXQuery(
          "/channels/channel/products/product[@id=$code]/autoInstalls/autoInstall/sapcode",
          {{"code", code}}, listed))
    return codes;
  for (const std::string& alongside : listed) {
    if (!IsProductCode(alongside))
      CoreJournal::Write("panel auto-install bad: not a product code: " + alongside);
    else if (std::find(codes.begin(), codes.end(), alongside) == codes.end())
      codes.push_back(alongside);
  }
  return codes;
}

namespace fs = std::filesystem;
using oravo::PackageDownloadManager::FileDownloader;
using oravo::PackageDownloadManager::FileDownloaderState;
using oravo::PackageDownloadManager::UnzipHandler;

// Walks `downloader` through the engine until it completes or fails (at
// most ten minutes), telling `progress` of each new percentage; leaves it
// where it is once `stopped` answers true.
template <typename Progress, typename Stopped>
FileDownloaderState Drive(FileDownloader& downloader, const Progress& progress,
                          const Stopped& stopped) {
  using namespace oravo::PackageDownloadManager;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int shown = -1;
  while (std::chrono::steady_clock::now() < deadline && !stopped()) {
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
// download engine, into a fetch folder of its own in the temporary folder
// (`zip` names it once complete), which a later run removes should this
// process be killed first. A failed or stopped download leaves nothing
// behind.
AppsPanelApplet::Fetch AppsPanelApplet::download(const std::string& code, std::string& zip,
                                                 int32_t& engineError,
                                                 const std::function<void(int)>& onPercent) {
  zip.clear();
  engineError = ERROR_UNKNOWN;
  if (code.empty()) return Fetch::kFailed;
  const std::string url = ServiceHosts::UrlBase(ServiceHosts::Service::kDezCdn,
                                                ServiceHosts::Environment::kProduction) +
                          "/packages/" + code + "/" + code + ".zip";
  std::string temporaryFolder, folder;
  if (!KIVOUtils::WellKnownFolders::GetDirectoryPath(KIVOUtils::WellKnownFolders::TEMP_FOLDER,
                                                     temporaryFolder) ||
      !GDEFetchFolder::Make(temporaryFolder, folder))
    return Fetch::kFailed;
  FileDownloader downloader;
  FileDownloaderState end = oravo::PackageDownloadManager::FD_STATE_FATAL_ERROR;
  if (downloader.initialize(url, folder, code + ".zip")) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      downloader.setProxyCredentials(proxyUser_, proxyPassword_);
    }
    end = Drive(downloader, onPercent, [this] { return interrupted(); });
    engineError = downloader.getErrorType();
  }
  (void)downloader.closeDownloader();
  const Fetch fetched = end == oravo::PackageDownloadManager::FD_STATE_COMPLETE ? Fetch::kComplete
                        : interrupted()                                         ? Fetch::kStopped
                                                                                : Fetch::kFailed;
  CoreJournal::Write("panel download " + code + " " +
                     (fetched == Fetch::kComplete  ? "complete"
                      : fetched == Fetch::kStopped ? "stopped"
                                                   : "failed"));
  if (fetched != Fetch::kComplete)
    GDEFetchFolder::Remove(folder);
  else
    zip = folder + "/" + code + ".zip";
  return fetched;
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
  GDEFetchFolder::Remove(fs::path(zip).parent_path());
  CoreJournal::Write("panel extract " + fs::path(zip).stem().string() +
                     (unpacked ? " complete" : " failed"));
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
  credentialsRetry_ = false;
  return answer;
}

void AppsPanelApplet::progress(int value, const char* text) {
  reportProduct("progress",
                Element("progress", std::to_string(value)) + Element("progressText", text));
}

bool AppsPanelApplet::interrupted() {
  std::lock_guard<std::mutex> hold(lock_);
  return stopping_ || std::find(answers_.begin(), answers_.end(), "cancel") != answers_.end();
}

void AppsPanelApplet::deploymentEvent(const std::string& code, const char* type, int value,
                                      const std::string& errorCode) {
  (void)ask("any.oqvx.app.ProductDeploymentEvent",
            "<message>" + Element("productCode", code) + Element("productVersion", "1.0") +
                Element("eventType", type) + Element("progress", std::to_string(value)) +
                (errorCode.empty() ? "" : Element("errorCode", errorCode)) + "</message>");
}

std::string AppsPanelApplet::installAlongside(const std::string& code) {
  deploymentEvent(code, "Install-Start", 0, "");
  int reached = 0;
  const auto reach = [&](int value) {
    if (value > reached) deploymentEvent(code, "Install-Progress", reached = value, "");
  };
  while (true) {
    std::string zip;
    int32_t engineError = ERROR_NONE;
    // Its steps as the launch product's: the engine's share from 10 to 50,
    // the unpacking at 60, the install at 90.
    reach(10);
    const Fetch fetched =
        download(code, zip, engineError, [&reach](int percent) { reach(10 + percent * 40 / 100); });
    int errorCode = kExtractionErrorCode;
    if (fetched == Fetch::kComplete) {
      reach(60);
      if (extract(zip)) {
        reach(90);
        deploymentEvent(code, "Install", 100, "");
        return "installed";
      }
    } else if (fetched == Fetch::kFailed) {
      errorCode = PanelErrorFor(engineError).code;
      std::lock_guard<std::mutex> hold(lock_);
      credentialsRetry_ = engineError == ERROR_PROXY_AUTHENTICATION_REQUIRED;
    }
    // A download stopped by the user's cancel asks nothing more.
    if (fetched != Fetch::kStopped)
      deploymentEvent(code, "Install-Error", reached, std::to_string(errorCode));
    const std::string answer = awaitUser();
    if (answer == "retry") continue;
    if (!answer.empty()) deploymentEvent(code, "Install-Cancel", reached, "6");
    return answer.empty() ? "" : "cancel";
  }
}

void AppsPanelApplet::install(const std::string& products) {
  std::string context;
  {
    std::lock_guard<std::mutex> hold(lock_);
    context = context_;
  }
  const std::string code = context.substr(0, context.find('_'));
  // A command line that names no product is the desktop app's own run: it
  // is in place already, and only the products listed alongside it are left.
  const bool hubRun = code.empty();
  progress(0, "Waiting");
  // The products installed alongside go first, each the way the launch
  // product goes; the user's cancel of one ends the whole install.
  const std::vector<std::string> alongside =
      AutoInstallsOf(products, hubRun ? kDesktopAppCode : code);
  // The desktop app's run waits for the status even when it lists nothing.
  if (!alongside.empty() || hubRun) {
    std::string status;
    for (const std::string& product : alongside)
      status += "<AutoInstall>" + Element("sapcode", product) + "</AutoInstall>";
    (void)ask("any.oqvx.app.AutoInstallAppsStatus", "<AutoInstalls>" + status + "</AutoInstalls>");
  }
  for (const std::string& product : alongside) {
    const std::string outcome = installAlongside(product);
    if (outcome == "installed") continue;
    if (!outcome.empty())
      reportProduct("error", Element("errType", "DECode") + Element("errCode", "6") +
                                 Element("isRecoverable", "false"));
    return;
  }
  if (hubRun) return;
  std::string zip;
  std::string answer = "retry";
  // A failed download is offered again; the user's retry fetches anew.
  while (answer == "retry") {
    progress(10, "Downloading");
    int32_t engineError = ERROR_NONE;
    // The engine's share of the bar runs from 10 to 40.
    const Fetch fetched = download(code, zip, engineError, [this](int percent) {
      if (percent > 0) progress(10 + percent * 30 / 100, "Downloading");
    });
    if (fetched == Fetch::kComplete) break;
    if (fetched == Fetch::kFailed) {
      // The host answers a proxy's refusal with the credentials alone.
      {
        std::lock_guard<std::mutex> hold(lock_);
        credentialsRetry_ = engineError == ERROR_PROXY_AUTHENTICATION_REQUIRED;
      }
      reportProduct("error", Element("errType", PanelErrorFor(engineError).type) +
                                 Element("errCode", std::to_string(engineError)) +
                                 Element("isRecoverable", "true"));
    }
    answer = awaitUser();
  }
  const std::string productError = FaultArgument("panel-error:");
  const std::string globalError = FaultArgument("panel-global-error:");
  if (zip.empty()) {
    // Cancelled before the package was had.
  } else if (!productError.empty()) {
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
  } else if (interrupted()) {
    // A cancel that came as the download ended still cancels.
    answer = awaitUser();
  }
  if (answer != "retry" && answer != "primary") {
    // The user's cancellation ends the install.
    if (!zip.empty()) GDEFetchFolder::Remove(fs::path(zip).parent_path());
    if (!answer.empty())
      reportProduct("error", Element("errType", "DECode") + Element("errCode", "6") +
                                 Element("isRecoverable", "false"));
    return;
  }
  progress(50, "Extracting");
  // Plays the unpacking of a large package: the host's ticks keep the bar moving.
  if (Fault() == "panel-slow-extract") std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
  if (messageName == "proxyCredentialsUpdated") {
    std::lock_guard<std::mutex> hold(lock_);
    proxyUser_ = Value(document, "/proxy-preferences/proxy-user");
    proxyPassword_ = Value(document, "/proxy-preferences/proxy-password");
    if (credentialsRetry_) {
      credentialsRetry_ = false;
      answers_.push_back("retry");
      changed_.notify_all();
    }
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
    const std::string products =
        ask("getDataforService", "<Service><name>product</name></Service>");
    if (Fault() == "panel-silent") return;
    (void)ask("UpdateHeaderBar", "<xmldata/>");
    bool install = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      install = commandLineSeen_ && !stopping_;
    }
    if (install) this->install(products);
  });
  return "";
}
