// Tests only: the installer's code that loads a library found beside its own
// image, run as root from a copy of this program placed where the installer
// lies in an image ("<image>/Install.app/Contents/MacOS/Install"). Its one
// argument says which:
//   core             the core library, "../Core/Core.dylib" beside the image
//                    (QVIMMessageManager), then finalized;
//   install-library  the install library of a local copy's run, the image's
//                    "resources/OravoKPM.dylib" (InstallLibraryLoader), then
//                    its workflow started without input.
// Between the load and the call it writes "loaded" on a line of standard
// output and waits for a line on standard input: the attacker's turn. Exit
// status: 0 when the library loaded and was called, 1 when it did not load,
// 2 on bad use or a closed input.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "installer/workflow/InstallLibraryLoader.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowSharedState.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "messaging/QVIMMessageManager.h"

namespace {

constexpr int kCalled = 0;
constexpr int kNotLoaded = 1;
constexpr int kBadUse = 2;

bool AttackersTurn() {
  std::cout << "loaded" << std::endl;
  std::string line;
  return static_cast<bool>(std::getline(std::cin, line));
}

int Core() {
  QVIMMessageManager host;
  if (!host.loadCoreLibrary()) return kNotLoaded;
  if (!AttackersTurn()) return kBadUse;
  (void)host.finalizeCore();
  return kCalled;
}

int InstallLibrary() {
  testing_support::FakeWorkflowNeighbours neighbours;
  neighbours.facts.installSource = 1;
  WorkflowSharedState shared(neighbours);
  WorkflowFailure failure(neighbours, shared);
  InstallLibraryLoader loader(neighbours, failure);
  if (!loader.downloadAndLoadKPM() || loader.calls().startWorkflow == nullptr) return kNotLoaded;
  if (!AttackersTurn()) return kBadUse;
  (void)loader.calls().startWorkflow(nullptr, nullptr);
  return kCalled;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "core") == 0) return Core();
  if (argc == 2 && std::strcmp(argv[1], "install-library") == 0) return InstallLibrary();
  return kBadUse;
}
