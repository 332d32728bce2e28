#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/utils/FileContent.h"

namespace Json {
class Value;
}

// A stand-in for the HTML page while the installer has no web view: it takes
// every program-to-page message ("messageFromNative") and answers with
// page-to-program messages ("messageFromHtml") as a script says. The script
// is a JSON object:
//   "transcript"  optional text: a file to which every message the page
//                 receives is appended as {"received":"<name>","data":"<data>"}
//                 and every message it sends as {"sent":"<name>","data":"<data>"},
//                 one line each, written out line by line (a symbolic link
//                 at that path is refused);
//   "answers"     optional object: message name to an array of
//                 {"name": text, "data": text (default "")}, the messages the
//                 page sends, in order, each time a message of that name
//                 reaches it. A message without an entry gets no answer.
// Member names other than the message names are matched without regard to
// ASCII case.
//
// Threads: load on any one thread; start and messageFromNative on the main
// thread only.
class ScriptedPage {
 public:
  // A page-to-program message.
  using Sender = std::function<void(const std::string& name, const std::string& data)>;
  // A script file past this size is refused unread.
  static constexpr size_t kMaxScriptSize = 1024 * 1024;

  ScriptedPage();
  ~ScriptedPage();
  ScriptedPage(const ScriptedPage&) = delete;
  ScriptedPage& operator=(const ScriptedPage&) = delete;

  // Reads the script at `path` and opens its transcript for appending. False,
  // logged, when the file cannot be read or is too large, is not a script as
  // above, or the transcript cannot be opened; the page then has no answers
  // and no transcript.
  [[nodiscard]] bool load(const std::string& path);
  // The page has loaded: sends "documentReady" with empty data through
  // `toProgram`, which also carries every later answer.
  void start(Sender toProgram);
  // A program-to-page message: recorded, then answered as the script says
  // before the call returns.
  void messageFromNative(const std::string& name, const std::string& data);

 private:
  struct Answer {
    std::string name;
    std::string data;
  };

  // load without the log line.
  bool readScript(const std::string& path, std::string& reason);
  // The script's parts; false with `reason` when one is malformed or the
  // transcript cannot be opened.
  static bool ReadAnswers(const Json::Value& script,
                          std::map<std::string, std::vector<Answer>>& answers, std::string& reason);
  static bool OpenTranscript(const Json::Value& script, std::string& path,
                             std::unique_ptr<KIVOUtils::ScopedFd>& file, std::string& reason);
  void send(const std::string& name, const std::string& data);
  // One transcript line; after a failed write the transcript is closed.
  void record(const char* direction, const std::string& name, const std::string& data);

  std::map<std::string, std::vector<Answer>> answers_;
  std::string transcriptPath_;
  std::unique_ptr<KIVOUtils::ScopedFd> transcript_;  // null when there is none
  Sender toProgram_;                                 // empty until start
};
