#pragma once

#include <string>

struct WorkflowRunFacts;
class WorkflowFailure;
class WorkflowNeighbours;
class WorkflowSharedState;

// The desktop app's installation, in the process that runs as administrator
// (the elevated child, or the single process): the applications description
// (or the local package copy's products list), the install library, the
// install thread, and the hand-over back to the parent once it is installed.
// The work of each step is its neighbour's (the download, the library's
// loader, the install thread); this class decides where the workflow goes.
//
// Threads: the workflow thread only.
class DesktopAppInstallation {
 public:
  // Everything given outlives this object.
  DesktopAppInstallation(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                         WorkflowFailure& failure);
  DesktopAppInstallation(const DesktopAppInstallation&) = delete;
  DesktopAppInstallation& operator=(const DesktopAppInstallation&) = delete;

  // Before each of the states below: the install lock, taken once (the
  // neighbour's); false, the failure reported, while another install holds it.
  bool acquireInstallLock();
  // DOWNLOAD_OQV_APPLICATION_XML.
  void downloadApplicationsXml(const WorkflowRunFacts& facts);
  // DOWNLOAD_AND_LOAD_KPM.
  void downloadAndLoadKpm();
  // INSTALL_OQV.
  void installOqv();
  // POST_OQV_INSTALL_ADMIN: the install helpers, the further products of a
  // local package copy, and the parent's state; the elevated child then ends.
  void postOqvInstallAdmin(const WorkflowRunFacts& facts);

 private:
  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
  WorkflowFailure& failure_;
  // Where the applications description was downloaded.
  std::string applicationsXmlPath_;
};
