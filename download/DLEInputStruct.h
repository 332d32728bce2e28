#pragma once

#include <string>

#include "download/DLEPrefStruct.h"

// The input of a download handle's init.
struct DLEInputStruct {
  // "scheme://host[:port]/path"; must not be empty.
  std::string serverFullPath;
  std::string targetDirectory;  // empty: the current folder
  std::string targetFileName;   // empty: the last path component of the URL
  std::string userAgent;        // empty: "Quorvane"
  std::string referer;          // kept in the settings, sent by no request; empty: "Oravo.referer"
  DLEPrefStruct prefs;
  // Downloader threads are switched on gradually and their count follows
  // the throughput; false: all threads run from the start.
  bool threadControl = true;
  // A resume meta file is kept beside the part file; false: every start is
  // a fresh download.
  bool resumeData = true;
};
