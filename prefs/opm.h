#pragma once

// The preferences store's C interface: encrypted values addressed by domain,
// subDomain and key, kept in the SQLite file "opm.db". Open a reference,
// read and store values, release the reference. A reference is used by one
// thread at a time; several references and processes may share one file.

struct OPMLibStruct;

// 0 selects the current user's store, any other value the all-users store.
enum opm_path_type {
  OPM_PATH_USER = 0,
  OPM_PATH_ALL_USERS = 1,
};

// Results of the opm_ functions.
enum {
  OPM_SUCCESS = 0,
  OPM_FAILURE = -1,           // cannot open, release, read, store or encrypt
  OPM_INVALID_ARGS = -3,      // a null pointer or an empty domain, subDomain or key
  OPM_BUFFER_TOO_SMALL = -4,  // *size now holds the size needed
  OPM_NOT_FOUND = -8,
  OPM_UNDECRYPTABLE = -10,  // no key decrypts the value; the record was deleted
};

extern "C" {

// Opens the store at `path`, or the user's store (~/Library/Application
// Support/Oravo/KIVO/opm.db, folders created) when `path` is null, and
// derives the process-wide keys once. Null on failure.
OPMLibStruct* opm_createLibRef(const char* path);

// Closes and releases *ref and sets it to null; a null argument or reference
// is 0. On -1 the reference stays valid.
int opm_freeLibRef(OPMLibStruct** ref);

// Reads one value (decrypted unless `decrypt` is false, which answers the
// stored hexadecimal text). With `buffer` or *buffer null, *size becomes the
// value's length + 1 (a size query). Otherwise the value and zero bytes up to
// *size are copied into *buffer, which must hold more than the value's length
// (-4 and *size set to length + 1 when not).
int opm_getValueForKey(OPMLibStruct* ref, const char* domain, const char* subDomain,
                       const char* key, char** buffer, int* size, bool decrypt);

// Encrypts and stores one value, replacing an earlier one; an empty value is
// stored as the empty text.
int opm_setValueForKey(OPMLibStruct* ref, const char* domain, const char* subDomain,
                       const char* key, const char* value);

}  // extern "C"
