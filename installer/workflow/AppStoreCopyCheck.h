#pragma once

#include <string>

class WorkflowManager;
class WorkflowNeighbours;

// Whether the product is already on the machine as a copy from the app
// store, in which case the run offers to open it instead of installing.
class AppStoreCopyCheck {
 public:
  // The executable of the application registered for `bundleId` (copies in
  // the trash do not count). False, and `executable` untouched, when there is
  // none or its executable is missing or a folder.
  [[nodiscard]] static bool FindExecutable(const std::string& bundleId, std::string& executable);

  // The check of the product requirements state. `bundleId` is the latest
  // version's; empty answers false with nothing recorded. Found: `executable`
  // set, the events recorded through `neighbours` and the offer shown
  // through `manager`; true. Not found: the ingest event with "no"; false.
  static bool Check(const std::string& bundleId, WorkflowManager& manager,
                    WorkflowNeighbours& neighbours, std::string& executable);
};
