#pragma once

// What the windowed walks share: the test starts a virtual display and the
// test installer (SignedIn.app) from a copy of the local package copy, with
// a scripted user at its real page (tests/testing/page-user.js, events
// dispatched in the page) whose states and screenshots go to the root's
// "shots" folder. ServicesPageWalkTest leaves out the test installer's
// stand-ins: every service is the local server's.
#include <gtest/gtest.h>
#include <json/value.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/JsonUtils.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"
#include "testing/XvfbDisplay.h"
#include "tests/InstallerRoot.h"
#include "tests/testing/PageUser.h"
#include "tests/testing/SignedInWorkflowNeighbours.h"

namespace page_walk {

using startup_testing::InstallerRoot;
using startup_testing::ReadFile;
using startup_testing::WriteFile;
using testing_support::DizLine;
using testing_support::ScopedEnv;
namespace fs = std::filesystem;
using Seconds = std::chrono::seconds;

constexpr char kCopy[] = "Volumes/Quorvane Installer";
constexpr char kAppFolder[] = "Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app";
// Far above what a run takes on a loaded machine (the page-answer bound is
// 30 s), and as many times that as this build is slower.
constexpr Seconds kRunBound = testing_support::ForThisBuild(Seconds(120));

// Every process whose parent is `parent`, and theirs.
inline std::vector<pid_t> Descendants(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    found.push_back(pid);
    for (pid_t child : Descendants(pid)) found.push_back(child);
  }
  return found;
}

inline std::string CommandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// `expected` appear in `seen` in this order.
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& expected,
                                          const std::vector<std::string>& seen) {
  size_t next = 0;
  std::string all;
  for (const std::string& text : seen) {
    all += "\n  " + text;
    if (next < expected.size() && text == expected[next]) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in:" << all;
}

// The screens and alerts shown, each once, in order.
inline std::vector<std::string> Shown(const std::vector<Json::Value>& states) {
  std::vector<std::string> shown;
  for (const Json::Value& state : states) {
    const std::string name =
        state["alert"].isString() ? state["alert"].asString() : state["screen"].asString();
    if (name != "spinner" && (shown.empty() || shown.back() != name)) shown.push_back(name);
  }
  return shown;
}

class PageWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) SKIP_OUTSIDE_CI() << display_.why();
    fs::create_directories(fs::path(root_.Under(kCopy)).parent_path());
    fs::copy(QUORVANE_LOCAL_PACKAGES, root_.Under(kCopy), fs::copy_options::recursive);
    fs::remove_all(root_.Under(std::string(kCopy) + "/Install.app"));
    fs::copy(fs::path(QUORVANE_SIGNED_IN_INSTALLER).parent_path().parent_path().parent_path(),
             bundle(), fs::copy_options::recursive);
    InstallerRoot::PlaceInstallHelper(bundle());
    // A hub-app run offering web sign-on to a known user, with the survey,
    // the personal-data notice and the carousel.
    WriteFile(bundle() + "/Contents/Resources/config.xml",
              "<config><sapCode>KQVC</sapCode><version>5.0.1.381</version>"
              "<productName>Oravo Quorvane</productName><environment>PROD</environment>"
              "<locale>en_US</locale><userGuid>web-user-guid</userGuid>"
              "<showSurvey>true</showSurvey><showPII>true</showPII>"
              "<showCarousel>true</showCarousel></config>");
    root_.WriteFacts(R"({"administrator": false})");
    fs::create_directories(shots());
  }

  void TearDown() override {
    if (HasFailure()) ReportWhatWentWrong();
    if (installer_ > 0) {
      for (pid_t pid : Descendants(installer_)) kill(pid, SIGKILL);
      kill(installer_, SIGKILL);
      int status = 0;
      waitpid(installer_, &status, 0);
    }
  }

  std::string bundle() const { return root_.Under(std::string(kCopy) + "/Install.app"); }
  std::string shots() const { return root_.Under("shots"); }

  void Start(const std::vector<std::string>& arguments = {}) {
    ASSERT_TRUE(KIVOUtils::ChildProcess::Start(bundle() + "/Contents/MacOS/Install", arguments,
                                               KIVOUtils::ChildProcess::Output::kDiscard,
                                               installer_));
  }

  // The installer's exit status once it ended within `bound`; nothing when
  // it hung, which fails the test.
  std::optional<int> WaitForInstaller(Seconds bound = kRunBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(installer_, &status, WNOHANG) != installer_) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the installer did not end within " << bound.count()
                      << " s; its log ends:\n"
                      << root_.DizLogTail(25);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    installer_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Whether `done` came true within `bound`, looked at every 50 ms.
  bool WaitFor(const std::function<bool()>& done, Seconds bound = kRunBound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // The page's states as the scripted user saw them, in order.
  std::vector<Json::Value> States() const {
    std::vector<Json::Value> states;
    std::ifstream in(shots() + "/states.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json::Value state;
      if (KIVOUtils::JsonUtils::Parse(line, state)) states.push_back(state);
    }
    return states;
  }

  bool Logged(const std::string& mode, const std::string& part) const {
    for (const DizLine& line : root_.DizLog())
      if (line.mode == mode && line.message.find(part) != std::string::npos) return true;
    return false;
  }

  // Copies this run's screenshots into `kept`, emptied first; how many.
  size_t KeepScreenshots(const fs::path& kept) const {
    fs::remove_all(kept);
    fs::create_directories(kept);
    size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(shots()))
      if (entry.path().extension() == ".png") {
        ++pictures;
        fs::copy_file(entry.path(), kept / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
      }
    return pictures;
  }

  // A failed walk says which errors the page showed, the errors the runs
  // logged and the states each went through: its root, with the whole log,
  // is gone once the test ends.
  void ReportWhatWentWrong() const {
    std::string report, shown;
    for (const Json::Value& state : States()) {
      if (state["alert"].asString() != "alert-error") continue;
      const std::string error = "error shown: " + state["errorTitle"].asString() + " / " +
                                state["errorText"].asString() + " / " +
                                state["errorCode"].asString() + "\n";
      if (error != shown) report += error;
      shown = error;
    }
    const std::string stateLine = "Performing operations for state: ";
    std::map<std::string, std::string> states;  // by mode
    for (const DizLine& line : root_.EveryDizLog()) {
      if (line.level == "[ERROR]") report += "logged: " + line.mode + " " + line.message + "\n";
      if (line.message.rfind(stateLine, 0) == 0)
        states[line.mode] += " " + line.message.substr(stateLine.size());
    }
    for (const auto& [mode, walked] : states) report += mode + " states:" + walked + "\n";
    if (!report.empty()) std::fprintf(stderr, "What went wrong in this walk:\n%s", report.c_str());
  }

  InstallerRoot root_;
  testing_support::XvfbDisplay display_;
  ScopedEnv user_{testing_support::kPageUserVariable, QUORVANE_PAGE_USER_SCRIPT};
  ScopedEnv shotsFolder_{testing_support::kPageShotsVariable, root_.Under("shots").c_str()};
  pid_t installer_ = 0;
};

// The test installer without its stand-ins: the network check, the sign-in
// in the sign-in web view (the identity service's page, or with a web user
// the browser's web sign-on), the token exchange, the profile and
// organisations, the survey, the carousel, the products and features and the
// package service all go to the services the facts file names.
class ServicesPageWalkTest : public PageWalkTest {
 protected:
  // Takes the local package copy away, so that the install library's
  // package comes from the package service; the folder of a copy of the
  // build's package service in the root, for the server to serve.
  std::string ServePackages() {
    fs::remove_all(root_.Under(std::string(kCopy) + "/packages"));
    fs::remove_all(root_.Under(std::string(kCopy) + "/resources"));
    const std::string service = root_.Under("service");
    fs::copy(QUORVANE_PACKAGE_SERVICE, service, fs::copy_options::recursive);
    return service;
  }

  // Every service at `baseUrl`, except those `elsewhere` names ("dezCdn" for
  // "dezCdn.production") at the address given there.
  void NameServices(const std::string& baseUrl,
                    const std::map<std::string, std::string>& elsewhere = {}) {
    Json::Value facts;
    facts["administrator"] = false;
    for (const char* service : {"identity", "delegated", "dez", "dezCdn", "personalization",
                                "audience", "beacon", "ingest", "zir"}) {
      const auto moved = elsewhere.find(service);
      facts["services"][std::string(service) + ".production"] =
          moved == elsewhere.end() ? baseUrl : moved->second;
    }
    root_.WriteFacts(KIVOUtils::JsonUtils::WriteCompact(facts));
  }

  ScopedEnv services_{testing_support::kServicesVariable, "1"};
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  ScopedEnv webTrust_{testing_support::kWebTrustVariable, QUORVANE_SERVICES_CERTIFICATE};
};

}  // namespace page_walk
