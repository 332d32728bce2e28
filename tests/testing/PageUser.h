#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "ui/HtmlViewTester.h"

namespace testing_support {

// Names the scripted user's script (JavaScript) and the folder its
// screenshots go to, for a test installer's windowed run.
constexpr char kPageUserVariable[] = "QUORVANE_PAGE_USER";
constexpr char kPageShotsVariable[] = "QUORVANE_PAGE_SHOTS";
// Names a server certificate (PEM) that every web view accepts for
// 127.0.0.1: the local server's, which no system root signed.
constexpr char kWebTrustVariable[] = "QUORVANE_WEB_TRUST";
// A whole number above 1: the minutes-left estimate's clock runs that many
// times faster than the system's, from the first time it is read.
constexpr char kPageClockRateVariable[] = "QUORVANE_PAGE_CLOCK_RATE";

// A person at the page, played by a script: every 100 ms it asks the main
// view's page what it shows (window.installerPageState()) and appends each
// new answer, with "at" = milliseconds since the epoch, as one line to
// "states.jsonl" in the shots folder; when the
// screen or alert changed it saves a screenshot "<nn>-<screen or alert>.png"
// there, then calls the script's window.pageUser.step(screen, alert), which
// dispatches the person's events in the page (clicks, typing). The script is
// evaluated in the page once it has loaded.
class PageUser : public HtmlViewTester {
 public:
  // `trustedCertificate`: as kWebTrustVariable names; "" for none.
  PageUser(std::string scriptPath, std::string shotsFolder, std::string trustedCertificate);

  void initializeTester(int argc, char** argv) override;
  void registerHTMLView(const std::string& name, HtmlView& view) override;
  void finalizeTester() override;
  int64_t progressClock(int64_t now) override;

  // The GLib callbacks; public for their trampolines.
  void poll();
  void stateRead(const std::string& state);
  void snapshotTaken(void* surface);

 private:
  std::string scriptPath_;
  std::string shotsFolder_;
  std::string trustedCertificate_;
  HtmlView* main_ = nullptr;  // not owned; registered by the mediator
  unsigned timer_ = 0;
  bool busy_ = false;       // a question or screenshot is under way
  bool injected_ = false;   // the script is in the page
  std::string lastState_;   // the last answer
  std::string lastScreen_;  // the last screen and alert shown
  std::string pendingState_;
  int shots_ = 0;
  int64_t clockRate_ = 1;
  std::once_flag clockStarted_;
  int64_t clockBase_ = 0;  // the system's seconds when the clock was first read
  std::chrono::steady_clock::time_point clockStart_;
};

}  // namespace testing_support
