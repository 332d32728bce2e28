#pragma once

// The result of every operation of the preferences database layer.
enum OpdStatus {
  kOpdSuccess = 0,
  kOpdErrNotInitialized = 1,  // no connection is open
  kOpdErrNoMemory = 3,
  kOpdErrIO = 4,  // I/O error or disk full
  kOpdErrConstraint = 6,
  kOpdErrNotFound = 8,  // not found or empty
  kOpdErrInvalidArgs = 10,
  kOpdErrAuth = 11,  // permission denied, read-only, cannot open, not authorised
  kOpdErrGeneric = 12,
  kOpdErrBusy = 14,
  kOpdErrPath = 17,         // folder cannot be prepared, or the file is missing
  kOpdErrCorrupt = 18,      // damaged database, or not a database
  kOpdErrTransaction = 19,  // a transaction cannot be begun or ended
};

// Maps an SQLite result code (primary or extended) to its status.
OpdStatus OpdStatusFromSQLite(int code);
