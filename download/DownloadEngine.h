#pragma once

#include "download/DleTypes.h"

// The download engine's function interface: the library reference a client
// holds while it uses the engine. The engine keeps no count of its users; a
// client that shares one reference counts them itself. The functions take
// no lock: a client that makes the reference from several threads guards
// its own variable.

struct DleLibRef;
class FileDownloaderHandle;

extern "C" {

// Writes the engine's version to its log. *ref already set: DLE_ALREADY_DONE;
// else a new reference in *ref and DLE_SUCCESS (DLE_FAILURE when it cannot be
// made, *ref unchanged). A null `ref` is DLE_INVALID_PARAM. Each reference
// made counts as one user of the engine's log.
dle_status initDownloadLibRef(DleLibRef** ref);

// Logs the end of the engine's use. *ref null (or `ref` null):
// DLE_INVALID_PARAM; else frees the reference, sets *ref to null and answers
// DLE_SUCCESS; the engine's log shuts down with its last user (the next log
// line opens it again), never under another reference's downloads.
dle_status freeDownloadLibRef(DleLibRef** ref);

// A new download on the library reference. *ref null (or either argument
// null): DLE_INVALID_PARAM, *handle unchanged; *handle already set:
// DLE_ALREADY_DONE; DLE_FAILURE (*handle null) when it cannot be made.
dle_status createFileDownloader(DleLibRef** ref, FileDownloaderHandle** handle);

// Stops and deletes the download and sets *handle to null; the answer of its
// stop. A null handle is DLE_INVALID_PARAM.
dle_status closeFileDownloader(FileDownloaderHandle** handle);

}  // extern "C"
