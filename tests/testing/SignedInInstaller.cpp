// The installer with the test's stand-ins for the network check, the
// sign-in and the survey (SignedInWorkflowNeighbours), unless
// kServicesVariable is set, built as SignedIn.app. Its elevated child is this
// same executable, so both processes of a run use them.
// Its windowed run shows the page, with a scripted user at it (PageUser), or
// runs a page script in its place (ScriptedPage).
#include <cstdlib>
#include <memory>

#include "installer/ApplicationContext.h"
#include "installer/InstallerMain.h"
#include "tests/testing/PageUser.h"
#include "tests/testing/ScriptedWindowedRun.h"
#include "tests/testing/SignedInWorkflowNeighbours.h"

int main(int argc, char** argv) {
  // Unless the run is to use the services themselves (a local server's).
  if (std::getenv(testing_support::kServicesVariable) == nullptr)
    ApplicationContext::SetWorkflowNeighboursFactory([](WorkflowManager& manager) {
      return std::make_unique<testing_support::SignedInWorkflowNeighbours>(manager);
    });
  // A page script in the environment stands in for the page.
  if (std::getenv(testing_support::kPageScriptVariable) != nullptr)
    SetWindowedRun(&testing_support::RunScriptedPage);
  // Else a scripted user at the real page, when one is named.
  const char* user = std::getenv(testing_support::kPageUserVariable);
  const char* shots = std::getenv(testing_support::kPageShotsVariable);
  const char* trust = std::getenv(testing_support::kWebTrustVariable);
  std::unique_ptr<testing_support::PageUser> tester;
  if (user != nullptr) {
    tester = std::make_unique<testing_support::PageUser>(user, shots != nullptr ? shots : ".",
                                                         trust != nullptr ? trust : "");
    HtmlViewTester::Install(tester.get());
  }
  const int code = InstallerMain(argc, argv);
  HtmlViewTester::Install(nullptr);
  return code;
}
