#pragma once

#include <cstdint>
#include <string>

// A run as root reads its resources, dictionaries, "config.xml", the local
// copy's "packages" and "products" and the install library beside its bundle
// only from an installer image no other user can change. A root process whose
// image (the folder that holds its bundle) lies where another user could
// write (platform::ImageExposure: a copy in a home folder or in /tmp, from
// which an administrator runs it, or from which pkexec starts the elevated
// child) makes a private copy of the image, checks it against the maker's
// seal (platform::PrivateImageCopy) and executes itself from the copy, with
// the same arguments and environment, before anything of the image is read;
// a "sourcePath" that leads to the image (spelled so, or through links) then
// names the copy, so that nothing is read from the image itself. A
// "sourcePath" is passed on only as the real path it leads to: one that
// leads to another image that another user could change names a checked
// copy of that image instead (made beside the run's own, in the same
// entry), and one that leads nowhere is refused as an image with no seal.
// The exec keeps the process id, on which the parent's watch, pkexec's report
// and the helper tool's reaping rely, and the start time, which names the
// copy's staging entry as this process's own; the new program finds its
// bundle, and all beside it, in the copy. A copy a process made for itself
// goes when its run ends (ReleaseOwnCopy), or with a later copy's making
// when the run was killed.
class ImageCopyRelaunch {
 public:
  // Why a run cannot go on: the exit status and what to log.
  struct Refusal {
    uint32_t code = 0;  // 42 the image's seal fails, 72 it is not the maker's, 1 no copy
    std::string reason;
  };

  // Returns only when the run goes on where it is: true when it may (not
  // root, no bundle, or an image and a source only root can change, the
  // source named by its real path), false when a copy was needed and was
  // refused or could not be made, or the run could not be executed anew.
  [[nodiscard]] static bool RelaunchIfExposed(char** argv, Refusal& refusal);

  // Removes the private copy this process runs or installs from (`argv` as
  // the process was given it) when it made it for itself and no other
  // program runs from it.
  static void ReleaseOwnCopy(char** argv);
};
