/*
 * Translates SQLite result codes into preferences-layer statuses, folding related failures into
 * one status.
 */
#include "prefs/OpdStatus.h"

#include <sqlite3.h>

OpdStatus OpdStatusFromSQLite(int code) {
  // Masking keeps the primary code, so SQLITE_IOERR_READ (266) maps like SQLITE_IOERR (10).
  switch (code & 0xff) {
    // Row and done end a step normally, so they count as success.
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kOpdSuccess;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return kOpdErrAuth;
    case SQLITE_BUSY:
      return kOpdErrBusy;
    case SQLITE_NOMEM:
      return kOpdErrNoMemory;
    case SQLITE_IOERR:
    case SQLITE_FULL:
      return kOpdErrIO;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kOpdErrCorrupt;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return kOpdErrNotFound;
    case SQLITE_CONSTRAINT:
      return kOpdErrConstraint;
    default:
      return kOpdErrGeneric;
  }
}
