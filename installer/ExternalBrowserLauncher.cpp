/*
 * Opens a URL in the configured browser. It maps the lower-cased browser name to an application
 * name and runs /usr/bin/open with an argument vector. An unknown name, or open not ending with
 * status 0, falls back to the system's default URL opener. Each call to openUrlInExternalBrowser
 * sends exactly one analytics pair through SendEvents, and its event name records which path was
 * taken.
 */
#include "installer/ExternalBrowserLauncher.h"

#include <map>
#include <utility>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"

namespace {

constexpr char kComponent[] = "openUrlInExternalBrowser";
constexpr char kOpenTool[] = "/usr/bin/open";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Keys are lower-case, so browserKey_ makes the lookup case-insensitive; values are the
// application names given to open -a.
const std::map<std::string, std::string>& KnownBrowsers() {
  static const std::map<std::string, std::string> browsers = {
      {"chrome", "Google Chrome"}, {"firefox", "Firefox"},     {"safari", "Safari"},
      {"opera", "Opera"},          {"seamonkey", "Seamonkey"},
  };
  return browsers;
}

// The tool's answer as a shell reports it (a wait status): exit code 1 is
// 256; -1 when it did not start.
int ShellAnswer(bool started, unsigned long exitStatus) {
  return started ? static_cast<int>(exitStatus) << 8 : -1;
}

}  // namespace

ExternalBrowserLauncher* ExternalBrowserLauncher::getInstance() {
  // The lambda runs only on the first call; C++ static initialization guarantees that even under
  // concurrent first calls.
  static ExternalBrowserLauncher* const launcher = [] {
    ProductInfo& product = ApplicationContext::getInstance()->getProductInfo();
    return new ExternalBrowserLauncher(product.GetBrowser(), product.IsTestSwitchOn("gswb8", true));
  }();
  return launcher;
}

ExternalBrowserLauncher::ExternalBrowserLauncher(std::string browser, bool elevationSsoPii)
    : browser_(std::move(browser)),
      browserKey_(StringUtils::ToLower(browser_)),
      workflowName_(elevationSsoPii ? "Elevation+SSO+PII" : "SSO") {}

bool ExternalBrowserLauncher::OpenUrlInBrowser(const std::string& url, std::string& command,
                                               std::vector<std::string>& arguments) const {
  const auto known = KnownBrowsers().find(browserKey_);
  if (known == KnownBrowsers().end()) return false;
  // The command text is only logged. What runs is `arguments`, where the URL is a single element
  // whatever quotes or $() it contains.
  command = "open -a \"" + known->second + "\" \"" + url + "\"";
  arguments = {"-a", known->second, url};
  return true;
}

bool ExternalBrowserLauncher::openUrlInExternalBrowser(const std::string& url) {
  std::string command;
  std::vector<std::string> arguments;
  if (!OpenUrlInBrowser(url, command, arguments)) {
    SendEvents("rez-webSSO-openBrowser-unidentified", "default-system-browser");
    Log(kivo::INFO, "Browser %s unidentified. Opening URL in default browser", browser_.c_str());
    (void)KIVOUtils::ProcessUtils::OpenURL(url, false);
    return true;
  }
  Log(kivo::INFO, "Browser identified. Command is %s", command.c_str());
  unsigned long processId = 0;
  unsigned long exitStatus = 0;
  const bool started =
      KIVOUtils::ProcessUtils::LaunchProcess(KIVOUtils::RootPath::Map(kOpenTool), arguments,
                                             processId, true, exitStatus, false, 0, nullptr);
  // exitStatus counts only when started is true; otherwise ShellAnswer gives -1, which also falls
  // back.
  const int answer = ShellAnswer(started, exitStatus);
  // Only open exiting with 0 counts as success. For example, exit 1 becomes 256 and takes the
  // fallback path.
  if (answer == 0) {
    SendEvents("rez-webSSO-openBrowser-success", "browser");
    return true;
  }
  SendEvents("rez-webSSO-openBrowser-fallback", "system-browser");
  Log(kivo::ERROR, "Command %s failed with return code %d. Opening URL in default browser",
      command.c_str(), answer);
  (void)KIVOUtils::ProcessUtils::OpenURL(url, false);
  return true;
}

void ExternalBrowserLauncher::SendEvents(const std::string& event, const std::string& value) const {
  // Both events carry the browser name as configured, not lower-cased.
  ETSWrapper::Params zir = {{"webSSOBrowser", browser_}};
  ETSWrapper::getInstance()->sendServiceEvent(event, zir);
  IngestWrapper::getInstance()->sendEvent(event, workflowName_, "render", "system-browser", value,
                                          {{"qvi.browser", browser_}});
}
