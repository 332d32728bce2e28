/*
 * Runs a windowed installer against the scripted page instead of a web view: the script loads
 * first, the mediator forwards program messages to it, and documentReady is posted so it goes out
 * once the loop runs.
 */
#include "tests/testing/ScriptedWindowedRun.h"

#include <cstdlib>

#include "tests/testing/ScriptedPage.h"
#include "ui/MainThread.h"
#include "ui/ViewMediatorUI.h"

namespace testing_support {

int RunScriptedPage(ViewMediatorUI& mediator) {
  const char* script = std::getenv(kPageScriptVariable);
  ScriptedPage page;
  if (script == nullptr || !page.load(script)) return kExitWindowedRunFailed;
  MainThread mainThread;
  mediator.attachPage(mainThread, [&page](const std::string& name, const std::string& data) {
    page.messageFromNative(name, data);
  });
  // Posted rather than called directly, so the page starts only inside mainThread.run.
  mainThread.post([&page, &mediator] {
    page.start([&mediator](const std::string& name, const std::string& data) {
      mediator.receiveMessageFromView(name, data);
    });
  });
  mainThread.run();
  mediator.detachPage();
  return mediator.runFailed() ? kExitWindowedRunFailed : 0;
}

}  // namespace testing_support
