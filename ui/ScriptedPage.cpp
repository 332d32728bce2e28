/*
 * Stands in for a scripted web page. `load` reads a JSON script that maps message names to lists
 * of canned answers, and it may also name a transcript file. `start` stores the sender and
 * announces "documentReady". Each message from native code is recorded, then answered with its
 * listed messages in order. `readScript` builds the answers and the transcript into locals and
 * moves them into the members only after every step succeeds, so a refused script leaves a page
 * with no answers and no transcript. Each message sent or received is appended to the transcript
 * as one JSON line until a write fails.
 */
#include "ui/ScriptedPage.h"

#include <fcntl.h>
#include <json/value.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"

using KIVOUtils::JsonUtils;

namespace {

constexpr char kComponent[] = "ScriptedPage";

// The reader's message on one line.
std::string OneLine(std::string text) {
  // The JSON reader's error text can span several lines, so newlines become spaces and trailing
  // spaces are dropped; `load` can then log the reason on a single line.
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A JSON string literal for `text`.
std::string Quoted(const std::string& text) { return JsonUtils::WriteCompact(Json::Value(text)); }

// Reads one answer; false, with `reason`, when it is not {"name": text, "data": text}.
bool ReadAnswer(const Json::Value& entry, std::string& name, std::string& data,
                std::string& reason) {
  const Json::Value* nameValue = JsonUtils::FindMember(entry, "name");
  const Json::Value* dataValue = JsonUtils::FindMember(entry, "data");
  // An empty name counts as missing. A missing "data" is accepted and read as "".
  if (nameValue == nullptr || !nameValue->isString() || nameValue->asString().empty()) {
    reason = "needs a \"name\" text";
    return false;
  }
  if (dataValue != nullptr && !dataValue->isString()) {
    reason = "has a \"data\" that is not a text";
    return false;
  }
  name = nameValue->asString();
  data = dataValue != nullptr ? dataValue->asString() : "";
  return true;
}

}  // namespace

bool ScriptedPage::ReadAnswers(const Json::Value& script,
                               std::map<std::string, std::vector<Answer>>& answers,
                               std::string& reason) {
  const Json::Value* table = JsonUtils::FindMember(script, "answers");
  // A script without "answers" is valid; the page then answers nothing.
  if (table == nullptr) return true;
  if (!table->isObject()) {
    reason = "\"answers\" is not an object";
    return false;
  }
  for (auto it = table->begin(); it != table->end(); ++it) {
    const std::string key = it.name();
    if (!it->isArray()) {
      reason = "the answers to \"" + key + "\" are not an array";
      return false;
    }
    // `operator[]` creates the entry before its items are read, so a key with an empty array still
    // gets an entry and answers nothing when matched. On failure `readScript` discards this partly
    // filled map.
    std::vector<Answer>& list = answers[key];
    for (const Json::Value& entry : *it) {
      Answer answer;
      if (!ReadAnswer(entry, answer.name, answer.data, reason)) {
        // The entry's own reason gets a prefix, for example "an answer to \"initialize\" needs a
        // \"name\" text".
        reason = "an answer to \"" + key + "\" " + reason;
        return false;
      }
      list.push_back(std::move(answer));
    }
  }
  return true;
}

bool ScriptedPage::OpenTranscript(const Json::Value& script, std::string& path,
                                  std::unique_ptr<KIVOUtils::ScopedFd>& file, std::string& reason) {
  const Json::Value* transcript = JsonUtils::FindMember(script, "transcript");
  if (transcript == nullptr) return true;
  if (!transcript->isString() || transcript->asString().empty()) {
    reason = "\"transcript\" is not a file name";
    return false;
  }
  path = transcript->asString();
  // Not through a link planted at the path: the installer runs as root.
  file = std::make_unique<KIVOUtils::ScopedFd>(
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  // `open` returns -1 on failure. `errno` is read straight away for the reason. `O_APPEND` keeps
  // any earlier content, and the mode applies only when the file is created.
  if (file->get() >= 0) return true;
  reason = "cannot open the transcript " + path + ": " + std::strerror(errno);
  return false;
}

ScriptedPage::ScriptedPage() = default;

ScriptedPage::~ScriptedPage() = default;

bool ScriptedPage::load(const std::string& path) {
  std::string reason;
  if (readScript(path, reason)) return true;
  LogComponent(kivo::ERROR, kComponent, "", "Failed to load page script %s: %s", path.c_str(),
               reason.c_str());
  return false;
}

bool ScriptedPage::readScript(const std::string& path, std::string& reason) {
  std::string text;
  // Files larger than `kMaxScriptSize` are refused; `ReadFileContent` supplies the reason, such as
  // "too large" or "No such file".
  if (!KIVOUtils::ReadFileContent(path, kMaxScriptSize, text, reason)) return false;
  Json::Value script;
  if (!JsonUtils::Parse(text, script, &reason)) {
    reason = "not JSON: " + OneLine(reason);
    return false;
  }
  if (!script.isObject()) {
    reason = "not a JSON object";
    return false;
  }
  std::map<std::string, std::vector<Answer>> answers;
  std::string transcriptPath;
  std::unique_ptr<KIVOUtils::ScopedFd> transcript;
  // Answers are read before the transcript is opened, so a bad answer table fails before any
  // transcript file is created.
  if (!ReadAnswers(script, answers, reason) ||
      !OpenTranscript(script, transcriptPath, transcript, reason))
    return false;
  // The members change only here, after every step has succeeded.
  answers_ = std::move(answers);
  transcriptPath_ = transcriptPath;
  transcript_ = std::move(transcript);
  return true;
}

void ScriptedPage::start(Sender toProgram) {
  toProgram_ = std::move(toProgram);
  // "documentReady" goes through `send`, so it is recorded first and then delivered to the new
  // sender.
  send("documentReady", "");
}

void ScriptedPage::messageFromNative(const std::string& name, const std::string& data) {
  record("received", name, data);
  const auto found = answers_.find(name);
  // Names compare exactly, case included. A name with no entry is only recorded.
  if (found == answers_.end()) return;
  for (const Answer& answer : found->second) send(answer.name, answer.data);
}

void ScriptedPage::send(const std::string& name, const std::string& data) {
  record("sent", name, data);
  // Before `start`, there is no sender; a message is still recorded but goes nowhere.
  if (toProgram_) toProgram_(name, data);
}

void ScriptedPage::record(const char* direction, const std::string& name, const std::string& data) {
  if (!transcript_) return;
  const std::string line =
      "{\"" + std::string(direction) + "\":" + Quoted(name) + ",\"data\":" + Quoted(data) + "}\n";
  if (KIVOUtils::WriteAllBytes(transcript_->get(), line.data(), line.size())) return;
  LogComponent(kivo::ERROR, kComponent, "",
               "Failed to write the page transcript %s: %s; it is closed.", transcriptPath_.c_str(),
               std::strerror(errno));
  // Closing the transcript makes later records return at once, so a failing file logs its error
  // only once.
  transcript_.reset();
}
