#pragma once

// What the tests of the windowed run as two real processes share: the test
// starts the unelevated parent (SignedIn.app, the installer with stand-ins
// for the services of later subsystems) under a scripted page; the parent
// elevates through the privileged helper tool, which starts the same
// executable as the elevated child with "--pipename=". Both write to the
// same log: the parent's lines carry the mode "Setup", the child's "Admin".
// There is no local package copy: the child fetches the applications
// description and the install library's package from the package service
// of the local server, which serves a copy of the build's PackageService/
// in the test's root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/JsonUtils.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "tests/InstallerRoot.h"
#include "tests/testing/ScriptedWindowedRun.h"

namespace two_process_road {

using startup_testing::InstallerRoot;
using startup_testing::ReadFile;
using startup_testing::WriteFile;
using testing_support::DizLine;
namespace fs = std::filesystem;
using Seconds = std::chrono::seconds;

// Bounds of the hang checks: far above what a run takes on a loaded
// machine, and as many times that as this build is slower.
constexpr Seconds kRunBound = testing_support::ForThisBuild(Seconds(90));
constexpr Seconds kEndBound = testing_support::ForThisBuild(Seconds(40));

constexpr char kWorkflowEnd[] =
    "*********************** Workflow end. Version: 5.0.1.381 **************************";
constexpr char kProxyUser[] = "proxy-user";
constexpr char kProxyPassword[] = "proxy-secret";

// Waits up to `bound` for `done`.
template <typename Done>
bool WaitFor(Done done, Seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The text of /proc/<pid>/<name>; "" once the process is gone, which may
// happen in the middle of the read.
inline std::string ProcText(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return got < 0 ? "" : text;
}

// Gone, or ended and waiting for its parent to reap it.
inline bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = ProcText(pid, "stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() &&
         (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

inline std::vector<std::string> Arguments(pid_t pid) {
  const std::string text = ProcText(pid, "cmdline");
  std::vector<std::string> arguments;
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find('\0', from);
    arguments.push_back(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return arguments;
}

// A running process of `executable` started with "--pipename=...".
struct ElevatedChild {
  pid_t pid = 0;
  std::vector<std::string> arguments;
};

inline std::optional<ElevatedChild> FindElevatedChild(const std::string& executable) {
  std::error_code error;
  const fs::path wanted = fs::canonical(executable, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(entry.path() / "exe", ignored) != wanted) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    const std::vector<std::string> arguments = Arguments(pid);
    for (const std::string& argument : arguments)
      if (argument.rfind("--pipename=", 0) == 0 && !Ended(pid))
        return ElevatedChild{pid, arguments};
  }
  return std::nullopt;
}

// One message of the page transcript: "received" from the program or "sent" to it.
struct PageLine {
  std::string direction;
  std::string name;
  std::string data;
};

inline std::vector<PageLine> ReadTranscript(const std::string& path) {
  std::vector<PageLine> lines;
  for (const std::string& text : testing_support::readLines(path)) {
    Json::Value line;
    if (!KIVOUtils::JsonUtils::Parse(text, line)) continue;
    const char* direction = line.isMember("received") ? "received" : "sent";
    lines.push_back({direction, line[direction].asString(), line["data"].asString()});
  }
  return lines;
}

inline const PageLine* FindPageLine(const std::vector<PageLine>& lines,
                                    const std::string& direction, const std::string& name) {
  for (const PageLine& line : lines)
    if (line.direction == direction && line.name == name) return &line;
  return nullptr;
}

// The line `message` written by the process of `mode` ("Setup" the parent,
// "Admin" the elevated child).
inline bool Logged(const std::vector<DizLine>& lines, const std::string& mode,
                   const std::string& message) {
  for (const DizLine& line : lines)
    if (line.mode == mode && line.message == message) return true;
  return false;
}

inline Json::Value Answer(const std::string& name, const std::string& data) {
  Json::Value answer;
  answer["name"] = name;
  answer["data"] = data;
  return answer;
}

constexpr char kAppFolder[] = "Applications/Utilities/Oravo Quorvane/OQV";

class TwoProcessRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_ = root_.PlaceBundle(QUORVANE_SIGNED_IN_INSTALLER, "Downloads");
    InstallerRoot::PlaceInstallHelper(
        fs::path(installer_).parent_path().parent_path().parent_path().string());
    fs::copy(QUORVANE_PACKAGE_SERVICE, service(), fs::copy_options::recursive);
    fs::create_directories(root_.Under("server"));
    testing_support::LocalServiceServer::Options options;
    options.packageService = service();
    options.autoInstalls = autoInstalls();
    server_ = std::make_unique<testing_support::LocalServiceServer>(root_.Under("server"), options);
    // A hub-app run offering web sign-on to a known user, with the survey
    // and the personal-data notice.
    WriteLaunchConfig("KQVC", "5.0.1.381", "Oravo Quorvane");
    Json::Value facts;
    facts["administrator"] = false;
    // The parent fetches the features from the product and feature service
    // on the main screen.
    facts["services"]["dez.production"] = server_->BaseUrl();
    facts["services"]["dezCdn.production"] = server_->BaseUrl();
    root_.WriteFacts(KIVOUtils::JsonUtils::WriteCompact(facts));
  }

  // False: the products data lists no products to install alongside the
  // launch product, whose own progress then fills the product's half of
  // the bar.
  virtual bool autoInstalls() const { return true; }

  // After the desktop app, the run installs the launch product "QSTD"
  // through the core library and its Apps panel.
  void UseProductLaunch() { WriteLaunchConfig("QSTD", "24.1.0", "Oravo Studio"); }

  // Whatever is still running goes; the root then stops the helper tool.
  void TearDown() override {
    if (parent_ > 0) {
      kill(parent_, SIGKILL);
      int status = 0;
      waitpid(parent_, &status, 0);
    }
    if (const auto child = FindElevatedChild(installer_)) {
      kill(child->pid, SIGKILL);
      EXPECT_TRUE(WaitFor([&] { return Ended(child->pid); }, kEndBound));
    }
  }

  // The page's answers: the whole walk, with the proxy alert answered with
  // credentials. `answerError`: the error alert is answered with
  // `errorAnswer`. `transcript`: the file below the root the page writes its
  // messages to.
  void WritePageScript(bool answerError, const std::string& transcript = "page-transcript.jsonl",
                       const char* errorAnswer = "cancelButtonClicked") {
    transcript_ = transcript;
    Json::Value credentials;
    credentials["userName"] = kProxyUser;
    credentials["password"] = kProxyPassword;
    credentials["rememberMe"] = "false";
    Json::Value survey;
    survey["skill"] = "beginner";
    Json::Value script;
    script["transcript"] = transcriptPath();
    Json::Value& answers = script["answers"];
    answers["showProxyAlert"].append(
        Answer("proxyAlertLoginButtonClicked", KIVOUtils::JsonUtils::WriteCompact(credentials)));
    answers["showWelcomeScreen"].append(Answer("welcomeContinueButtonClick", ""));
    answers["showSurveyScreen"].append(
        Answer("surveyContinueButtonClicked", KIVOUtils::JsonUtils::WriteCompact(survey)));
    answers["showPiiScreen"].append(Answer("piiContinueButtonClicked", ""));
    if (answerError) answers["showErrorAlert"].append(Answer(errorAnswer, ""));
    // A retryable error's cancel asks first.
    answers["showQuitConfirmation"].append(Answer("quitConfirmationYesClicked", ""));
    WriteFile(root_.Under("page-script.json"), KIVOUtils::JsonUtils::WriteCompact(script));
  }

  void StartParent() {
    ASSERT_TRUE(KIVOUtils::ChildProcess::Start(installer_, {},
                                               KIVOUtils::ChildProcess::Output::kDiscard, parent_));
  }

  // The parent's exit status (as ChildProcess::Wait gives it) once it ended
  // within `bound`; nothing when it hung, which fails the test.
  std::optional<int> WaitForParent(Seconds bound) {
    int status = 0;
    const bool ended =
        WaitFor([&] { return waitpid(parent_, &status, WNOHANG) == parent_; }, bound);
    if (!ended) {
      const std::string journal = ReadFile(root_.Under("tmp/core-library.log"));
      ADD_FAILURE() << "the parent did not end within " << bound.count() << " s; its log ends:\n"
                    << root_.DizLogTail(60)
                    << (journal.empty() ? "" : "the core library's journal:\n" + journal);
      return std::nullopt;
    }
    parent_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The bundle's "config.xml", for a run of the product `sapCode`.
  void WriteLaunchConfig(const std::string& sapCode, const std::string& version,
                         const std::string& productName) {
    WriteFile((fs::path(installer_).parent_path().parent_path() / "Resources/config.xml").string(),
              "<config><sapCode>" + sapCode + "</sapCode><version>" + version +
                  "</version><productName>" + productName +
                  "</productName><environment>PROD</environment>"
                  "<locale>en_US</locale><userGuid>web-user-guid</userGuid>"
                  "<showSurvey>true</showSurvey><showPII>true</showPII><manifestUrl>file://" +
                  service() + "/packages/OQVX/package.manifest</manifestUrl></config>");
  }

  std::string transcriptPath() const { return root_.Under(transcript_); }
  std::vector<PageLine> transcript() const { return ReadTranscript(transcriptPath()); }
  bool pageReceived(const std::string& name) const {
    return FindPageLine(transcript(), "received", name) != nullptr;
  }
  std::string service() const { return root_.Under("service"); }
  std::string package(const std::string& name) const {
    return service() + "/packages/QVLBS/" + name;
  }

  testing_support::NoProxyEnvironment noProxies_;
  testing_support::ScopedEnv trust_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  InstallerRoot root_;
  std::unique_ptr<testing_support::LocalServiceServer> server_;
  testing_support::ScopedEnv pageScript_{testing_support::kPageScriptVariable,
                                         root_.Under("page-script.json").c_str()};
  std::string installer_;
  std::string transcript_ = "page-transcript.jsonl";
  pid_t parent_ = 0;
};

}  // namespace two_process_road
