#pragma once

#include <string>

namespace kivo {
class Logger;
}

// The download engine's log: every part of the engine writes through one
// process-wide logger "GDE" to "ZIV.log" in the console user's log folder
// Library/Logs/Quorvane/OQV/OravoDownload. The folders are made for the
// console user (when one is signed in), never through a link, so that runs
// as root and as that user both write the one log. The target's level is
// INFO; the foundation's marker files may raise it.
class GDELogger {
 public:
  // The logger, with its target made and registered first when there is
  // none (the first call, or the first after shutdown). Any thread. The
  // logger itself lives until the process ends, so a reference never dangles;
  // lines logged while no target is registered go nowhere.
  static kivo::Logger& get();
  // Unregisters and deletes the target; the next get makes it again.
  static void shutdown();
  // The folder of "ZIV.log" (made by get).
  static std::string logFolder();

  GDELogger() = delete;
};
