#pragma once

#include <string>

#include "foundation/utils/KIVO_NativeLock.h"
#include "prefs/opmDb.h"

// One record as a C caller receives it: four malloc'd texts.
struct OPMData {
  char* domain;
  char* subDomain;
  char* key;
  char* value;
};

// The library reference handed to callers of the opm_ functions as an opaque
// pointer: one database connection and the store's path. Used by one thread
// at a time.
struct OPMLibStruct {
  opmDb db;
  std::string path;
  // Null-terminated array of records, null when there is none; released with
  // the reference.
  OPMData** records = nullptr;

  // The process-wide value keys (32 raw bytes each, empty when they could not
  // be derived): primary, fallback, default. Filled by generateKeys under
  // m_keysLock before the first reference is handed out; read without it.
  static std::string Key1;
  static std::string Key2;
  static std::string KeyDefault;
  static KIVO_NativeLock::NativeLock m_keysLock;
};
