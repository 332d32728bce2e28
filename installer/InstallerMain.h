#pragma once

#include <functional>
#include <string>

// The process entry: a run as root first goes on from a checked copy of its
// image when another user could change the image (ImageCopyRelaunch); then
// builds the application context, pre-initialises it, handles the three early
// ends (extracting the embedded launch data, cleaning up after a parent
// process, launching the installed desktop app), then runs the silent,
// elevated-child or windowed mode. Answers the exit code.
int InstallerMain(int argc, char** argv);

class ViewMediatorUI;
// What shows a windowed run until it ends: the page in its windows
// (RunApplicationMain) unless a test build of the installer puts a stand-in
// in its place before InstallerMain. Answers 0 when the run ended through
// the workflow, else the exit code.
using WindowedRun = int (*)(ViewMediatorUI& mediator);
void SetWindowedRun(WindowedRun run);

// Exit codes of the runs that do not end with a workflow's own code.
constexpr int kExitInitializeFailed = 1;
constexpr int kExitWorkflowNotStarted = 1;
constexpr int kExitExtractionNotWritten = 1;
constexpr int kExitPreInitializeFailed = 2;

// Deletes the installer's disk image file after a clean-up run; logged
// (component "Main") either way. Only a disk image goes, never through a
// link, and only where the user who asked for the run could delete it
// (CleanUpRemoval::RemoveDiskImage).
void DeleteInstallerDmg(const std::string& path);

// The temporary copy of the installer that a clean-up run deletes: the
// folder named by a GUID directly in `tempFolder` that is `bundlePath` or
// holds it. "" when the bundle is no such copy: then nothing is deleted.
std::string TemporaryCopyFolder(const std::string& bundlePath, const std::string& tempFolder);

// The steps between pre-initialisation and the run's mode: records
// "rez-launch"; then, when `mayLaunchDesktopApp` and the desktop app is
// installed, records "rez-vask-launch" around `launchDesktopApp` and answers
// true: the run ends. Otherwise records "rez-workflow-start" and answers
// false. The elevated child records neither "rez-launch" nor
// "rez-workflow-start".
bool RunLaunchSteps(bool elevatedChild, bool mayLaunchDesktopApp,
                    const std::function<void()>& launchDesktopApp);

// What runs killed before they could tidy up left in the shared temporary
// folders: their single-file downloads' folders (GDEFetchFolder) and their
// channels' pipes (StalePipes), this user's alone.
void RemoveWhatKilledRunsLeft();

// Records the analytics events of a failed pre-initialisation.
void RecordPreInitializeFailure();
