#include "ui/ViewMediatorUI.h"

#include <cstdint>

#include "app/ComponentLog.h"
#include "app/MainBundle.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"

using KIVOUtils::JsonUtils;

namespace {

constexpr char kComponent[] = "ViewMediatorUI";
constexpr char kFallbackLocale[] = "en_US";
constexpr size_t kMaxDictionarySize = 4 * 1024 * 1024;

void Log(int level, const char* format, const std::string& name) {
  LogComponent(level, kComponent, "", format, name.c_str());
}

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

void ViewMediatorUI::sendMessageToView(const std::string& name, const std::string& /*data*/) {
  Log(kivo::WARN, "No page to show view message '%s' in this build; dropped.", name);
}

void ViewMediatorUI::receiveMessageFromView(const std::string& name, const std::string& /*data*/) {
  Log(kivo::WARN, "No handler for page message '%s' in this build; dropped.", name);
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

int RunApplicationMain(ViewMediatorUI& /*mediator*/) {
  Log(kivo::ERROR, "%s", "The windowed interface is not available in this build.");
  return 1;
}
