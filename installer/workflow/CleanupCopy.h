#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The copy of the installer that outlives this process once something was
// launched: it waits for this process to exit, then detaches the installer's
// disk image and deletes it.
class CleanupCopy {
 public:
  // "--volumeName=" the mount path, "--parentPID=" the process id and, when
  // the source is the disk image (0) and its path is known,
  // "--deleteDmgPath=" that path. Empty, logged, without a mount path or a
  // process id (0 or less).
  static std::vector<std::string> Arguments(const std::string& mountPath, long processId,
                                            int32_t installSource, const std::string& dmgPath);

  // Copies the bundle at `bundlePath` into a new "/tmp/<GUID>/" and starts
  // the copy's "Contents/MacOS/Install" with `arguments`, not waiting for
  // it. False, logged, when nothing was started.
  static bool Start(const std::string& bundlePath, const std::vector<std::string>& arguments);
};
