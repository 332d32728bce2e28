#pragma once

#include <string>

#include "foundation/utils/AbstractLogger.h"

// The workflow IDs that identify a run to the analytics services and to the
// desktop app across processes and runs: one small text file per kind in the
// console user's "~/Library/Application Support/Oravo/KIVO". Nothing is cached,
// so an ID written by another process is seen at the next call. Processes
// that start at once agree on one ID: the first writer wins.
class WorkflowID {
 public:
  enum Kind {
    kBootstrapWorkflow = 1,  // "temp_rez_wid"
    kInstallerWorkflow = 2,  // "temp_ins_rez_wid"
  };

  // The file for `kind` (any other kind: the folder itself), on disk. Makes
  // ".../Oravo" and ".../Oravo/KIVO" with mode 0755 where missing. "" when the
  // user's support folder cannot be had.
  static std::string GetFilePath(int kind);

  // The file's ID: its first 38 characters when it holds that many, else a new
  // "{UUID}" written as its whole content (a shorter or unreadable file is
  // replaced). Never empty: when the file cannot be written the new ID still
  // serves this process, and `logger` (may be null) gets a WARN line.
  static std::string GetOrCreate(kivo::AbstractLogger* logger, int kind);
};
