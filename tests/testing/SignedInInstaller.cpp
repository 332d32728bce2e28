// The installer with the test's stand-ins for the services of later
// subsystems (SignedInWorkflowNeighbours), built as SignedIn.app. Its
// elevated child is this same executable, so both processes of a run use them.
#include <memory>

#include "installer/ApplicationContext.h"
#include "installer/InstallerMain.h"
#include "tests/testing/SignedInWorkflowNeighbours.h"

int main(int argc, char** argv) {
  ApplicationContext::SetWorkflowNeighboursFactory([](WorkflowManager& manager) {
    return std::make_unique<testing_support::SignedInWorkflowNeighbours>(manager);
  });
  return InstallerMain(argc, argv);
}
