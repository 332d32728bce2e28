#pragma once

#include <string>
#include <vector>

// Opens the web sign-on page in the browser the launch configuration names
// ("browser"), and in the default browser when that one is unknown or does
// not start, recording which way it went in the analytics. The browser is
// started through "/usr/bin/open -a <application> <url>" as an argument
// vector: no shell ever sees the address.
class ExternalBrowserLauncher {
 public:
  // The process's launcher, made on first use from the application
  // context's launch configuration and never destroyed. The first use comes
  // from the workflow's welcome or sign-in steps, one at a time.
  static ExternalBrowserLauncher* getInstance();

  // `browser` as configured; `elevationSsoPii` names the ingest events'
  // workflow "Elevation+SSO+PII" instead of "SSO".
  ExternalBrowserLauncher(std::string browser, bool elevationSsoPii);

  // Always true: a browser that fails falls back to the default browser,
  // whose own failure is not looked at.
  bool openUrlInExternalBrowser(const std::string& url);
  // For a known browser: true, the command as it reads in the log
  // (open -a "<application>" "<url>") and the tool's arguments; otherwise
  // false with both untouched.
  bool OpenUrlInBrowser(const std::string& url, std::string& command,
                        std::vector<std::string>& arguments) const;
  // Nothing needs preparing before the sign-in view opens the browser.
  bool PrepareWebSso() { return true; }

 private:
  // The analytics of one call: the ZIR event, then the ingest event.
  void SendEvents(const std::string& event, const std::string& value) const;

  const std::string browser_;
  const std::string browserKey_;  // lower-cased; selects the application
  const std::string workflowName_;
};
