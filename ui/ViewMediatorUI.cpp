#include "ui/ViewMediatorUI.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/MainBundle.h"
#include "app/ProductInfo.h"
#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "platform/facts/PlatformFacts.h"
#include "ui/MainThread.h"
#include "ui/ScriptedPage.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageParams.h"

using KIVOUtils::JsonUtils;

namespace {

constexpr char kComponent[] = "ViewMediatorUI";
constexpr char kFallbackLocale[] = "en_US";
constexpr size_t kMaxDictionarySize = 4 * 1024 * 1024;
constexpr float kBaseDotsPerInch = 72.0f;

void Log(int level, const char* format, const std::string& name) {
  LogComponent(level, kComponent, "", format, name.c_str());
}

// Shown by the window itself, never by the page.
bool IsForTheWindowOnly(const std::string& name) {
  static const std::set<std::string> names = {"updateCancelButtonState", "updateOQVProgress",
                                              "updateProductProgress", "updateOQVInstallWeightage"};
  return names.count(name) != 0;
}

bool IsAlert(const std::string& name) {
  return name == "showErrorAlert" || name == "showProxyAlert" || name == "showPathErrorAlert" ||
         name == "showCompatibilityErrorAlert";
}

// Page messages handled in this process whatever the workflow's state: the
// links and carousel messages, and those whose work needs the user's own
// process (opening the user's files and browser, the folder chooser on the
// window), which as root would open them as root or block the child's main
// thread.
bool StaysInThisProcess(const std::string& name) {
  static const std::set<std::string> names = {"sendSMS",
                                              "openUrlInBrowser",
                                              "searchMirelInBrowser",
                                              "openurl",
                                              "learnMoreClicked",
                                              "carouselCardDisplayed",
                                              "carouselDotClicked",
                                              "openFileURL",
                                              "piiContinueButtonClicked",
                                              "locationChangeClicked"};
  return names.count(name) != 0;
}

// The main display's whole dots per inch over 72; 0 without a display.
float DpiRatio() {
  const std::vector<platform::PlatformFacts::DisplaySize> displays =
      platform::PlatformFacts::Displays();
  return displays.empty() ? 0.0f : static_cast<float>(displays[0].dotsPerInch) / kBaseDotsPerInch;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

void AppendUtf8(uint32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// UTF-16 text after its byte-order mark to UTF-8; false for an odd length or
// a broken surrogate pair.
bool Utf16ToUtf8(const std::string& bytes, bool bigEndian, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  auto unitAt = [&](size_t i) {
    const auto high = static_cast<uint8_t>(bytes[bigEndian ? i : i + 1]);
    const auto low = static_cast<uint8_t>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<uint32_t>(high << 8 | low);
  };
  out.clear();
  for (size_t i = 2; i < bytes.size(); i += 2) {
    uint32_t unit = unitAt(i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return false;
      const uint32_t next = unitAt(i + 2);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      i += 2;
    }
    AppendUtf8(unit, out);
  }
  return true;
}

// The file's text as UTF-8; false when it cannot be read or decoded.
bool ReadDictionaryText(const std::string& path, std::string& text) {
  std::string bytes, error;
  if (!KIVOUtils::ReadFileContent(path, kMaxDictionarySize, bytes, error)) return false;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
    return Utf16ToUtf8(bytes, false, text);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
    return Utf16ToUtf8(bytes, true, text);
  text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
  return true;
}

// The dictionary file for `locale` in `folder`; false when there is none.
bool DictionaryPath(const std::string& folder, const std::string& locale, std::string& path) {
  if (folder.empty() || locale.empty() || locale == "." || locale == ".." ||
      locale.find('/') != std::string::npos)
    return false;
  const std::string candidate = folder + "/" + locale + ".json";
  bool isDirectory = false;
  if (!KIVOUtils::FileUtils::PathExists(candidate, isDirectory) || isDirectory) return false;
  path = candidate;
  return true;
}

}  // namespace

ViewMediatorUI::ViewMediatorUI(ViewMediatorNeighbours& neighbours, int /*argc*/, char** /*argv*/)
    : ViewMediatorBase(neighbours) {}

ViewMediatorUI::~ViewMediatorUI() = default;

void ViewMediatorUI::sendMessageToView(const std::string& name, const std::string& data) {
  if (IsForTheWindowOnly(name)) return;
  if (IsAlert(name))
    LogComponent(kivo::TRACE, kComponent, "", "Sending error message to UI message: %s data: %s",
                 name.c_str(), data.c_str());
  Log(kivo::TRACE, "Sending message to UI: %s", name);
  postToPage(name, data);
}

void ViewMediatorUI::postToPage(const std::string& name, const std::string& data) {
  std::lock_guard<std::mutex> lock(pageMutex_);
  if (mainThread_ == nullptr) {
    Log(kivo::WARN, "No page to show view message '%s'; dropped.", name);
    return;
  }
  mainThread_->post([page = page_, name, data] { page(name, data); });
}

void ViewMediatorUI::receiveMessageFromView(const std::string& name, const std::string& data) {
  if (name == "documentReady") {
    sendInitializeMessage();
    ETSWrapper::getInstance()->sendServiceEvent("rez-ui-launch");
    IngestWrapper::getInstance()->sendEvent("rez-ui-launch", "Boot Strap", "success", "binary", "",
                                            {});
    return;
  }
  if (name == "logMessage") {
    LogComponent(kivo::TRACE, "MainJs", "", "%s", data.c_str());
    return;
  }
  const bool childRunsState =
      IsAdministratorState(neighbours().getState()) && !neighbours().isAdministrator();
  if (childRunsState && !StaysInThisProcess(name))
    neighbours().relayToOtherProcess(name, data, true);
  else
    processMessageFromView(name, data);
}

void ViewMediatorUI::sendInitializeMessage() {
  ProductInfo& product = neighbours().productInfo();
  const std::string productName = product.GetProductName();
  const std::string locale = neighbours().locale();
  std::string title = getLocalizedString("WindowTitle");
  if (title.empty())
    title = productName;
  else
    StringUtils::Replace(title, "{0}", productName);
  const std::string contentUrl = product.GetContentUrl(product.GetSapCode(), locale);
  ViewMessageParams params;
  params.setQuoted("applicationName", productName);
  params.setQuoted("platform", "mac");
  params.setQuoted("isHighDpi", TrueFalse(DpiRatio() > 1.0f));
  params.setQuoted("locale", locale);
  params.setQuoted("isTestWorkflow", TrueFalse(neighbours().isTestWorkflow()));
  params.setQuoted("environment", product.GetEnvironment());
  params.setQuoted("autoDeleteAfterInstall", TrueFalse(neighbours().installSourceMode() == 0));
  params.setQuoted("contentURL", contentUrl);
  params.setQuoted("iconInProgressBar", TrueFalse(product.IconInProgressBar()));
  // Without a dictionary the page still gets an object it can read.
  params.setRaw("localizationStringMap", dictionaryText_.empty() ? "{}" : dictionaryText_);
  Log(kivo::INFO, "ContentURL is : %s", contentUrl);
  sendMessageToView("initialize", params.toJson());
  if (!neighbours().startWorkflow()) {
    // Logged by the context. Nothing would ever move the page on: the run ends.
    workflowStartFailed_.store(true);
    quit();
    return;
  }
  showWindow(title);
}

void ViewMediatorUI::quit() {
  std::lock_guard<std::mutex> lock(pageMutex_);
  if (mainThread_ != nullptr) mainThread_->quit();
}

void ViewMediatorUI::attachPage(MainThread& mainThread, PageFunction page) {
  std::lock_guard<std::mutex> lock(pageMutex_);
  mainThread_ = &mainThread;
  page_ = std::move(page);
}

void ViewMediatorUI::detachPage() {
  std::lock_guard<std::mutex> lock(pageMutex_);
  mainThread_ = nullptr;
  page_ = nullptr;
}

std::string ViewMediatorUI::getLocalizedString(const std::string& key) {
  const Json::Value* entry = JsonUtils::FindMember(dictionary_, key);
  if (entry == nullptr) return "";
  const Json::Value* message = JsonUtils::FindMember(*entry, "message");
  return message != nullptr && message->isString() ? message->asString() : "";
}

void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                       const std::string& folder) {
  std::string path;
  if (!DictionaryPath(folder, locale, path)) {
    locale = kFallbackLocale;
    if (!DictionaryPath(folder, locale, path)) return;
  }
  std::string text;
  Json::Value dictionary;
  if (!ReadDictionaryText(path, text) || !JsonUtils::Parse(text, dictionary) ||
      !dictionary.isObject()) {
    Log(kivo::WARN, "Unreadable page dictionary %s", path);
    return;
  }
  mediator.dictionaryText_ = text;
  mediator.dictionary_ = dictionary;
}

void LoadLocalizedDictionary(ViewMediatorUI& mediator, std::string& locale) {
  const std::string resources = MainBundle::ResourcesFolder();
  LoadLocalizedDictionaryFromFolder(mediator, locale,
                                    resources.empty() ? "" : resources + "/Dictionary");
}

int RunApplicationMain(ViewMediatorUI& mediator) {
  const std::optional<std::string> script = platform::PlatformFacts::PageScript();
  if (!script) {
    Log(kivo::ERROR, "%s", "The windowed interface is not available in this build.");
    return kExitWindowedRunFailed;
  }
  ScriptedPage page;
  if (!page.load(*script)) return kExitWindowedRunFailed;
  MainThread mainThread;
  mediator.attachPage(mainThread, [&page](const std::string& name, const std::string& data) {
    page.messageFromNative(name, data);
  });
  mainThread.post([&page, &mediator] {
    page.start([&mediator](const std::string& name, const std::string& data) {
      mediator.receiveMessageFromView(name, data);
    });
  });
  mainThread.run();
  mediator.detachPage();
  return mediator.workflowStartFailed() ? kExitWindowedRunFailed : 0;
}
