#pragma once

#include <string>

#include "foundation/utils/NativeLibrary.h"
#include "installer/KPMFunctions.h"
#include "platform/posix/PrivateFolder.h"

struct WorkflowRunFacts;
class WorkflowFailure;
class WorkflowNeighbours;

// Finds the install library the run needs, checks that its signing chain
// names the maker, and loads it: the local package copy's library where it
// lies; else a copy, in a fresh working folder, of the installed library when
// it is not older than the applications description asks; else the package
// downloaded into that folder. Nothing unverified is loaded, and nothing
// another user can change: a library such a user could write to is loaded
// from a private copy (platform::VerifiedFile). The library stays loaded
// until this object goes.
//
// Threads: loaded on the workflow thread; the install thread uses the calls
// once loading is over.
class InstallLibraryLoader {
 public:
  // The install library's installation calls, resolved from the loaded library.
  struct Calls {
    kpm_startWorkflow_t startWorkflow = nullptr;
    kpm_startWorkflowWithData_t startWorkflowWithData = nullptr;
    kpm_getInstallStatus_t getInstallStatus = nullptr;
    kpm_freeString_t freeString = nullptr;
  };

  // `neighbours` and `failure` outlive this object.
  InstallLibraryLoader(WorkflowNeighbours& neighbours, WorkflowFailure& failure);
  InstallLibraryLoader(const InstallLibraryLoader&) = delete;
  InstallLibraryLoader& operator=(const InstallLibraryLoader&) = delete;

  // Finds, checks and loads the library. False once the failure has been
  // reported (a failed package download reports its own).
  bool downloadAndLoadKPM();

  // The loaded library's calls; null ones when nothing is loaded or the
  // library lacks them.
  const Calls& calls() const { return calls_; }
  // Tests stand in for the loaded library's calls.
  void setCalls(const Calls& calls) { calls_ = calls; }

 private:
  bool libraryPath(const WorkflowRunFacts& facts, std::string& library);
  bool verifyAndLoad(const std::string& library);

  WorkflowNeighbours& neighbours_;
  WorkflowFailure& failure_;
  // The folder of the library's private copy, when one was needed; removed
  // after the library is unloaded (members go in reverse order).
  platform::PrivateFolder libraryCopy_;
  KIVOUtils::NativeLibrary library_;
  Calls calls_;
};
